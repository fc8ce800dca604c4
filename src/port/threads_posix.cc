// POSIX side of the threads: the standard library's, which are the
// platform's own threads here.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "port/threads.h"

namespace omba {

int DefaultWorkerThreads() {
  // Past four the reads and decodes of a screen's rows gain little, and a
  // host may be drawing several layers at once.
  constexpr int kMostWorkers = 4;
  // Asked once: the standard library reads the processors online from a file
  // each time, three system calls on every call that samples rows.
  static const int workers =
      std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, kMostWorkers);
  return workers;
}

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
