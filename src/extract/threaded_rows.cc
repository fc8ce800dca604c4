#include "extract/threaded_rows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <new>

#include "extract/row_sampler.h"
#include "port/scope_exit.h"
#include "port/threads.h"

namespace omba {
namespace {

// A consumer waiting for a row wakes when this many rows from it are done.
constexpr int32_t kRowsPerWake = 8;

// What one processor writes and another reads is kept on lines of its own.
constexpr size_t kCacheLine = 64;

// The rows handed over: a ring of slots, row k in slot k % size.
struct alignas(kCacheLine) Slot {
  uint8_t* cells = nullptr;      // in the ring's one block
  std::atomic<int32_t> row{-1};  // the k whose cells these are, once done
  Status status;
  bool out_of_memory = false;
};

class RowRing {
 public:
  RowRing(int32_t rows, RingShape shape, size_t row_bytes)
      : rows_(rows),
        claim_(shape.claim),
        spin_(shape.spin),
        slots_(static_cast<size_t>(shape.slots)) {
    // Each slot with the slack the sampler may store past a row's end, on
    // cache lines of its own. One block, not cleared: a row is taken only
    // once the sampler stored it.
    const size_t stride = (row_bytes + kRangeSlack + kCacheLine - 1) / kCacheLine * kCacheLine;
    cells_.reset(new uint8_t[stride * slots_.size()]);
    for (size_t i = 0; i < slots_.size(); ++i) slots_[i].cells = cells_.get() + i * stride;
  }

  // The first rows [0, *end), for the calling thread, unless a worker
  // claimed them already: they always fit in the ring, while a later claim
  // may wait for rows that only the calling thread takes.
  bool ClaimFirst(int32_t* end) {
    int32_t first = 0;
    return TakeClaim(/*only_first=*/true, &first, end);
  }

  // The next rows [*first, *end) for a worker, once their slots are free;
  // false when there are none left or the work stopped.
  bool Claim(int32_t* first, int32_t* end) {
    if (!TakeClaim(/*only_first=*/false, first, end)) return false;
    // The claim's slots are free once the rows `size` before them are
    // taken. A worker ahead of the writes spins a while for them, as the
    // consumer does for rows: they are being written.
    const int32_t needs = *end - static_cast<int32_t>(slots_.size());
    if (SpinWhile([&] { return taken_.load(std::memory_order_acquire) < needs && !stopped_; })) {
      return !stopped_.load();
    }
    MutexLock lock(mu_);
    while (!stopped_.load()) {
      freed_when_.store(std::min(freed_when_.load(), needs));
      if (taken_.load() >= needs) break;
      freed_.Wait(mu_);
    }
    return !stopped_.load();
  }

  Slot& SlotOf(int32_t k) { return slots_[static_cast<size_t>(k) % slots_.size()]; }

  // Row k's slot holds its cells or its failure; `last` when its worker
  // stops after it, for now (the end of a claim, or a failure). A consumer
  // waiting for a row is woken once a few rows from it on are done, or the
  // worker stops, rather than for each row.
  void Done(int32_t k, bool last) {
    SlotOf(k).row.store(k);
    const int32_t awaited = awaited_.load();
    if (awaited >= 0 && k >= awaited && (last || k - awaited >= kRowsPerWake - 1)) {
      MutexLock lock(mu_);
      produced_.SignalAll();
    }
  }

  // Waits until row k is done, spinning a while first.
  Slot& WaitFor(int32_t k) {
    Slot& slot = SlotOf(k);
    if (SpinWhile([&] { return slot.row.load(std::memory_order_acquire) != k; })) return slot;
    MutexLock lock(mu_);
    while (true) {
      awaited_.store(k);
      if (slot.row.load() == k) break;
      produced_.Wait(mu_);
    }
    awaited_.store(-1);
    return slot;
  }

  // Row k was taken: its slot is free for the row `size` later.
  void Taken(int32_t k) {
    taken_.store(k + 1);
    if (k + 1 >= freed_when_.load()) {
      MutexLock lock(mu_);
      freed_when_.store(INT32_MAX);  // those still waiting say again what they need
      freed_.SignalAll();
    }
  }

  void Stop() {
    MutexLock lock(mu_);
    stopped_.store(true);
    freed_.SignalAll();
  }

 private:
  // Spins, for at most spin_, while `waiting()`: true when it stopped
  // waiting. The clock is read only every so many spins: where it cannot be
  // read without a system call, reading it costs as much as one.
  template <typename Waiting>
  bool SpinWhile(Waiting&& waiting) const {
    if (!waiting()) return true;
    if (spin_.count() == 0) return false;
    const auto spin_until = std::chrono::steady_clock::now() + spin_;
    for (int spins = 1; waiting(); ++spins) {
      PauseSpin();
      if (spins % 64 == 0 && std::chrono::steady_clock::now() > spin_until) return !waiting();
    }
    return true;
  }

  bool TakeClaim(bool only_first, int32_t* first, int32_t* end) {
    MutexLock lock(mu_);
    if (stopped_.load() || next_ >= rows_ || (only_first && next_ != 0)) return false;
    *first = next_;
    *end = std::min(rows_, next_ + claim_);
    next_ = *end;
    return true;
  }

  const int32_t rows_;
  const int32_t claim_;
  const std::chrono::microseconds spin_;
  std::unique_ptr<uint8_t[]> cells_;
  std::vector<Slot> slots_;
  Mutex mu_;
  CondVar produced_;                  // a row the consumer awaits is done
  CondVar freed_;                     // the slots a worker awaits are free, or the work stopped
  int32_t next_ GUARDED_BY(mu_) = 0;  // the next row to claim
  // Set under mu_, so that a sleeper that saw it false under mu_ is woken;
  // atomic, as it is read also while spinning.
  std::atomic<bool> stopped_{false};
  // Each side wakes the other only when it can go on, and takes the lock
  // only then: a wake costs a system call on each side, as much as the read
  // of a row. The sleeper, under mu_, stores what it waits for (awaited_,
  // freed_when_) and then loads what it waits on (a slot's row, taken_); the
  // other side stores that and then loads what the sleeper waits for. All
  // four are sequentially consistent, so in their one order at least one
  // side's load comes after the other side's store: either the sleeper sees
  // its row or slots and does not sleep, or the other side sees it waiting
  // and signals under mu_, which it can take only once the sleeper is in
  // Wait. Each on a cache line of its own: the consumer stores taken_ for
  // every row and loads freed_when_, the workers load awaited_ for every row.
  alignas(kCacheLine) std::atomic<int32_t> taken_{0};     // rows the consumer is done with
  alignas(kCacheLine) std::atomic<int32_t> awaited_{-1};  // the row the consumer sleeps for
  // taken_ that lets a sleeping worker claim
  alignas(kCacheLine) std::atomic<int32_t> freed_when_{INT32_MAX};
};

// One worker: a reader and a sampler, which samples into the slots.
struct Worker {
  RasterReader* reader;
  std::optional<RowSampler> sampler;
};

// Samples the claim [first, end) into its slots: false when a row failed,
// after which nothing is taken, and a reader that failed inside a row has
// lost its place.
bool SampleClaim(Worker& w, RowRing& ring, std::span<const int32_t> rows, int32_t first,
                 int32_t end) {
  for (int32_t k = first; k < end; ++k) {
    Slot& slot = ring.SlotOf(k);
    bool failed = false;
    try {
      const auto row = static_cast<size_t>(k);
      slot.status = w.reader->SeekRow(rows[row], rows.subspan(row + 1, end - k - 1));
      if (slot.status.ok()) {
        w.sampler->Retarget(slot.cells);
        slot.status = w.sampler->Sample([&w](auto& sink) { return w.reader->ReadNextRow(sink); });
      }
      failed = !slot.status.ok();
    } catch (const std::bad_alloc&) {
      slot.out_of_memory = true;
      failed = true;
    }
    ring.Done(k, failed || k + 1 == end);
    if (failed) return false;
  }
  return true;
}

void RunWorker(Worker& w, RowRing& ring, std::span<const int32_t> rows) {
  int32_t first = 0;
  int32_t end = 0;
  while (ring.Claim(&first, &end)) {
    if (!SampleClaim(w, ring, rows, first, end)) return;
  }
}

}  // namespace

std::optional<Status> ReadRowsOnWorkers(RasterReader& reader, const std::vector<int32_t>& columns,
                                        std::span<const int32_t> rows, int threads, RingShape shape,
                                        const TakeRow& take, uint64_t* other_decodes) {
  const auto n = static_cast<int32_t>(rows.size());
  const size_t row_bytes = columns.size() * (reader.sixteen_bit() ? 2 : 1);
  RowRing ring(n, shape, row_bytes);

  // Through the row index the calling thread samples a first claim itself
  // while the workers start (a thread takes 40 to 80 us to), and they read
  // through siblings of its reader. Without one a single worker reads the
  // rows in sequence through the calling thread's reader.
  const bool caller_samples = reader.has_row_index();
  std::vector<std::unique_ptr<RasterReader>> siblings;
  std::vector<Worker> workers(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    Worker& w = workers[static_cast<size_t>(t)];
    if (t == 0 && !caller_samples) {
      w.reader = &reader;
    } else {
      siblings.push_back(std::make_unique<RasterReader>());
      siblings.back()->OpenSibling(reader);
      w.reader = siblings.back().get();
    }
    w.sampler.emplace(columns, reader.columns(), reader.sixteen_bit(), ring.SlotOf(0).cells);
  }

  std::vector<std::unique_ptr<Thread>> running;
  // However this ends (a failure, an exception thrown by `take` or while
  // starting the threads), the workers stop and are joined before anything
  // they use goes.
  ScopeExit finish([&] {
    ring.Stop();
    for (auto& thread : running) thread->Join();
    uint64_t decodes = 0;
    for (const auto& sibling : siblings) decodes += sibling->rows_decoded();
    *other_decodes = decodes;
  });
  running.reserve(workers.size());
  for (Worker& w : workers) {
    bool started = false;
    auto thread =
        std::make_unique<Thread>([&w, &ring, rows] { RunWorker(w, ring, rows); }, &started);
    if (started) running.push_back(std::move(thread));
  }
  if (running.empty()) return std::nullopt;
  if (caller_samples) {
    Worker caller{&reader, std::nullopt};
    caller.sampler.emplace(columns, reader.columns(), reader.sixteen_bit(), ring.SlotOf(0).cells);
    int32_t end = 0;
    if (ring.ClaimFirst(&end)) SampleClaim(caller, ring, rows, 0, end);
  }

  Status result;
  bool out_of_memory = false;
  for (int32_t k = 0; k < n; ++k) {
    Slot& slot = ring.WaitFor(k);
    if (slot.out_of_memory) {
      out_of_memory = true;
      break;
    }
    if (!slot.status.ok()) {
      result = slot.status;
      break;
    }
    result = take(k, slot.cells);
    ring.Taken(k);
    if (!result.ok()) break;
  }
  if (out_of_memory) return Status::OutOfMemory("no memory for the cells of the rows read");
  return result;
}

}  // namespace omba
