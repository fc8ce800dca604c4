// A one-line progress bar on standard error. It is drawn only when standard
// error is a terminal and the job has already run for more than a moment, so
// pipes, logs and quick jobs never see it; it is cleared when the job ends.
#ifndef OMBA_TOOLS_OMBA_PROGRESS_H_
#define OMBA_TOOLS_OMBA_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "port/file_system.h"
#include "port/threads.h"

namespace omba::cli {

// --quiet: no progress and no notes, only data and failures.
void SetQuiet(bool quiet);
bool Quiet();

class Progress {
 public:
  Progress(std::string label, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of `total` units; cheap enough to call once per row.
  void Update(int64_t done);
  bool enabled() const { return enabled_; }

 private:
  void Draw(int64_t done);
  void Clear();

  const bool enabled_;
  const std::string label_;
  const int64_t total_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
};

// Calls `tick` every `period` on a thread of its own until destroyed; the
// destructor returns once the thread has ended. When no thread can be had,
// `tick` is never called.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  Mutex mu_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::unique_ptr<Thread> thread_;  // last: it starts once the members it uses exist
};

// Shows the growth of a file that another part of the process writes (the
// raw cells of an extraction, which the library writes in one call) towards
// its expected size, polling from a thread of its own.
class FileGrowthProgress {
 public:
  FileGrowthProgress(std::string label, std::string path, int64_t expected_bytes);

 private:
  Progress progress_;
  // Last: it starts once the bar exists, and stops before the bar is cleared.
  std::unique_ptr<Ticker> watcher_;
};

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PROGRESS_H_
