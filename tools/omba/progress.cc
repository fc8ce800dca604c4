/*
 * Draws a progress bar on standard error, at a limited rate, and wipes it when the job ends. A
 * Progress decides at construction whether it may draw at all, and its owner then calls Update as
 * work is done. FileGrowthProgress serves jobs that cannot call Update themselves: its Ticker
 * polls a file's size from a second thread and feeds that to the bar.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace omba::cli {
namespace {
bool g_quiet = false;  // the tool's one run: set once, from the command line
}  // namespace

void SetQuiet(bool quiet) { g_quiet = quiet; }
bool Quiet() { return g_quiet; }
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuietStart = std::chrono::milliseconds(500);  // "more than a moment"
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

}  // namespace

// A total of 0 or less disables the bar, which also keeps Draw from dividing by zero.
Progress::Progress(std::string label, int64_t total)
    : enabled_(!Quiet() && StderrIsTerminal() && total > 0),
      label_(std::move(label)),
      total_(total),
      start_(Clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { Clear(); }

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // last_draw_ begins at the start time, so the first bar waits for the 500 ms. After a draw at
  // 510 ms, a call at 560 ms is skipped and one at 610 ms draws.
  if (now - start_ < kQuietStart || now - last_draw_ < kRedrawEvery) return;
  last_draw_ = now;
  Draw(done);
}

void Progress::Draw(int64_t done) {
  const double fraction =
      std::clamp(static_cast<double>(done) / static_cast<double>(total_), 0.0, 1.0);
  // Rounds down, so the bar is full only at the total: 399 of 800 shows 19 marks and 49%.
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(),
               static_cast<int>(fraction * 100));
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}

Ticker::Ticker(std::chrono::milliseconds period, std::function<void()> tick) {
  bool started = false;
  auto thread = std::make_unique<Thread>(
      [this, period, tick = std::move(tick)] {
        // The lock is held while tick runs and given up during the wait, so the destructor can set
        // stopping_ only between ticks.
        MutexLock lock(mu_);
        while (!stopping_) {
          // Woken before the period ran out: the destructor, or spuriously.
          if (!wake_.WaitFor(mu_, period) && !stopping_) tick();
        }
      },
      &started);
  if (started) thread_ = std::move(thread);
}

Ticker::~Ticker() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
    wake_.SignalAll();
  }
  // Joined after the lock is released: the thread needs mu_ to wake from its wait and see
  // stopping_.
  if (thread_) thread_->Join();
}

FileGrowthProgress::FileGrowthProgress(std::string label, std::string path, int64_t expected_bytes)
    : progress_(std::move(label), expected_bytes) {
  if (!progress_.enabled()) return;  // no thread at all for pipes and logs
  watcher_ = std::make_unique<Ticker>(kRedrawEvery, [this, path = std::move(path)] {
    // While the file's size cannot be had, the tick passes without an update.
    if (const auto size = FileSize(path)) progress_.Update(static_cast<int64_t>(*size));
  });
}

}  // namespace omba::cli
