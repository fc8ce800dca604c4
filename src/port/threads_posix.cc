// POSIX side of the threads: the standard library's, which are the
// platform's own threads here; the processors are counted from the affinity
// mask and, on Linux, the cgroup's CPU quota.
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "port/threads.h"

namespace omba {
namespace {

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int CountProcessors() {
  int processors = 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) processors = CPU_COUNT(&mask);
  // A mask past the set's 1024 processors, or none known.
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  std::string membership;
  if (ReadWholeFile("/proc/self/cgroup", &membership)) {
    return ProcessorsUnder(processors, CgroupCpuQuota(membership, ReadWholeFile));
  }
  return ProcessorsUnder(processors, CpuQuota{});
}

}  // namespace

// Both asked once: counting reads files, several system calls on every call
// that samples rows otherwise.
int UsableProcessors() {
  static const int processors = CountProcessors();
  return processors;
}

int DefaultWorkerThreads() {
  static const int workers = WorkerThreadsFrom(UsableProcessors(), std::getenv("OMBA_NUM_THREADS"));
  return workers;
}

std::chrono::microseconds ThreadStartCost() { return std::chrono::microseconds(50); }

void PauseSpin() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

struct Mutex::Impl {
  std::mutex mu;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { impl_->mu.lock(); }
void Mutex::Unlock() { impl_->mu.unlock(); }

struct CondVar::Impl {
  std::condition_variable cv;
};

CondVar::CondVar() : impl_(std::make_unique<Impl>()) {}
CondVar::~CondVar() = default;

void CondVar::Wait(Mutex& mu) {
  std::unique_lock<std::mutex> lock(mu.impl_->mu, std::adopt_lock);
  impl_->cv.wait(lock);
  lock.release();
}

bool CondVar::WaitFor(Mutex& mu, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu.impl_->mu, std::adopt_lock);
  const bool woken = impl_->cv.wait_for(lock, timeout) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

void CondVar::SignalAll() { impl_->cv.notify_all(); }

struct Thread::Impl {
  std::thread thread;
};

Thread::Thread(std::function<void()> work, bool* started) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->thread = std::thread(std::move(work));
    *started = true;
  } catch (const std::system_error&) {
    *started = false;
  }
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace omba
