// Win32 side of the threads: slim reader/writer locks, condition variables
// and threads of the C runtime.
//
// The DLL starts none (DefaultWorkerThreads is 0): its host calls it from
// one thread and has never seen a call run code on any other.
#include <process.h>
#include <windows.h>

#include <utility>

#include "port/threads.h"

namespace omba {

int DefaultWorkerThreads() { return 0; }

void PauseSpin() { YieldProcessor(); }

struct Mutex::Impl {
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(&impl_->lock); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&impl_->lock); }

struct CondVar::Impl {
  CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
};

CondVar::CondVar() : impl_(std::make_unique<Impl>()) {}
CondVar::~CondVar() = default;
void CondVar::Wait(Mutex& mu) {
  SleepConditionVariableSRW(&impl_->cv, &mu.impl_->lock, INFINITE, 0);
}
bool CondVar::WaitFor(Mutex& mu, std::chrono::milliseconds timeout) {
  return SleepConditionVariableSRW(&impl_->cv, &mu.impl_->lock, static_cast<DWORD>(timeout.count()),
                                   0) != 0;
}

void CondVar::SignalAll() { WakeAllConditionVariable(&impl_->cv); }

struct Thread::Impl {
  std::function<void()> work;
  HANDLE handle = nullptr;
};

namespace {
unsigned __stdcall RunThread(void* arg) {
  static_cast<std::function<void()>*>(arg)->operator()();
  return 0;
}
}  // namespace

Thread::Thread(std::function<void()> work, bool* started) : impl_(std::make_unique<Impl>()) {
  impl_->work = std::move(work);
  const uintptr_t h = _beginthreadex(nullptr, 0, RunThread, &impl_->work, 0, nullptr);
  impl_->handle = reinterpret_cast<HANDLE>(h);
  *started = impl_->handle != nullptr;
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (impl_->handle == nullptr) return;
  WaitForSingleObject(impl_->handle, INFINITE);
  CloseHandle(impl_->handle);
  impl_->handle = nullptr;
}

}  // namespace omba
