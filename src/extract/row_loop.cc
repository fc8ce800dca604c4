#include "extract/row_loop.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "extract/row_sampler.h"
#include "extract/threaded_rows.h"

namespace omba {
namespace {

// Distinct rows the calling thread's reader is told of ahead of the one it
// seeks: enough for it to bring rows that lie close in one read.
constexpr size_t kRowsAhead = 16;

// The distinct source rows of the lines, in the order the lines take them,
// and for each how many lines in a row take it.
struct DistinctRows {
  std::vector<int32_t> rows;
  std::vector<int32_t> uses;

  explicit DistinctRows(std::span<const int32_t> lines) {
    for (int32_t row : lines) {
      if (rows.empty() || rows.back() != row) {
        rows.push_back(row);
        uses.push_back(0);
      }
      ++uses.back();
    }
  }
};

// The loop over one request: its batches, each read on workers or on the
// calling thread.
class RowLoop {
 public:
  RowLoop(RasterReader& reader, const RowRequest& request, RowTaker& taker,
          const RowLoopOptions& options)
      : reader_(reader),
        request_(request),
        taker_(taker),
        options_(options),
        distinct_(request.lines),
        line_bytes_(static_cast<size_t>(request.LineBytes(reader.sixteen_bit()))) {}

  Status Run(uint64_t* other_decodes) {
    *other_decodes = 0;
    // Before any row: the policy weighs the reads the row index makes, and
    // the hooks ask whether there is one.
    Status loaded = reader_.LoadRowIndex();
    if (!loaded.ok()) return loaded;
    const size_t n = distinct_.rows.size();
    const int32_t per_batch = options_.bytes != nullptr ? options_.bytes->RowsPerBatch() : 0;
    const size_t batch = per_batch > 0 ? static_cast<size_t>(per_batch) : n;
    int32_t line = 0;
    for (size_t first = 0, end = 0; first < n; first = end) {
      end = std::min(n, first + batch);
      if (options_.bytes != nullptr) {
        size_t fetched = end - first;
        Status s = options_.bytes->Fetch(Rows(first, end), &fetched);
        if (!s.ok()) return s;
        end = first + std::clamp<size_t>(fetched, 1, end - first);
      }
      int32_t lines = 0;
      for (size_t k = first; k < end; ++k) lines += distinct_.uses[k];
      Status s = ReadBatch(first, end, line, lines, other_decodes);
      if (!s.ok()) return s;
      line += lines;
    }
    return Status::Ok();
  }

 private:
  std::span<const int32_t> Rows(size_t first, size_t end) const {
    return std::span<const int32_t>(distinct_.rows).subspan(first, end - first);
  }

  // The distinct rows [first, end), whose lines start at `line`.
  Status ReadBatch(size_t first, size_t end, int32_t line, int32_t lines, uint64_t* other_decodes) {
    const std::span<const int32_t> rows = Rows(first, end);
    if (options_.most_threads > 0) {
      const int threads = WorkerThreadsFor(reader_, rows, options_.most_threads, taker_.kind(),
                                           lines, static_cast<int64_t>(line_bytes_));
      if (threads > 0) {
        uint64_t others = 0;
        int32_t next = line;
        const std::optional<Status> done = ReadRowsOnWorkers(
            reader_, request_.columns, rows, threads,
            RingShapeFor(static_cast<int32_t>(rows.size()), threads, line_bytes_),
            [&](int32_t k, const uint8_t* cells) {
              for (int32_t u = 0; u < distinct_.uses[first + static_cast<size_t>(k)]; ++u) {
                Status s = taker_.Take(next++, cells);
                if (!s.ok()) return s;
              }
              return Status::Ok();
            },
            &others);
        *other_decodes += others;
        if (done) return *done;
      }
    }
    return ReadOnCallingThread(first, end, line);
  }

  Status ReadOnCallingThread(size_t first, size_t end, int32_t line) {
    if (!sampler_) {
      own_.resize(line_bytes_ + kRangeSlack);
      sampler_.emplace(request_.columns, reader_.columns(), reader_.sixteen_bit(), own_.data(),
                       taker_.has_slack() ? OutputSlack::kAfterRow : OutputSlack::kNone);
    }
    const uint8_t* held = nullptr;
    for (size_t k = first; k < end; ++k) {
      for (int32_t u = 0; u < distinct_.uses[k]; ++u, ++line) {
        uint8_t* at = taker_.Destination(line);
        if (at == nullptr) at = own_.data();
        if (u == 0) {
          Status s = Sample(k, end, at);
          if (!s.ok()) return s;
        } else if (at != held) {
          std::memcpy(at, held, line_bytes_);
        }
        held = at;
        Status s = taker_.Take(line, at);
        if (!s.ok()) return s;
      }
    }
    return Status::Ok();
  }

  // Samples distinct row k, of a batch that ends before `end`, into `at`.
  Status Sample(size_t k, size_t end, uint8_t* at) {
    const int32_t row = distinct_.rows[k];
    if (options_.hooks != nullptr) {
      Status s = options_.hooks->BeforeSeek(reader_, row);
      if (!s.ok()) return s;
    }
    Status s = reader_.SeekRow(row, Rows(k + 1, std::min(end, k + 1 + kRowsAhead)));
    if (!s.ok()) return s;
    sampler_->Retarget(at);
    return sampler_->Sample([this](auto& sink) { return reader_.ReadNextRow(sink); });
  }

  RasterReader& reader_;
  const RowRequest& request_;
  RowTaker& taker_;
  const RowLoopOptions& options_;
  const DistinctRows distinct_;
  const size_t line_bytes_;
  std::vector<uint8_t> own_;
  std::optional<RowSampler> sampler_;
};

}  // namespace

RowRequest RowRequest::Of(const ExtractionPlan& plan, const RasterHeader& h) {
  RowRequest r{SampledColumns(plan, h),
               std::vector<int32_t>(static_cast<size_t>(plan.written.rows))};
  RowPositions positions(plan, h);
  for (int32_t& row : r.lines) row = positions.Next();
  return r;
}

Status ReadRows(RasterReader& reader, const RowRequest& request, RowTaker& taker,
                const RowLoopOptions& options, uint64_t* other_decodes) {
  return RowLoop(reader, request, taker, options).Run(other_decodes);
}

}  // namespace omba
