// Win32 side of the threads: slim reader/writer locks, condition variables
// and threads of the C runtime; the processors are those of the process's
// affinity mask.
//
// The DLL's workers live inside the call that starts them: ReadRowsOnWorkers
// joins every one before the call returns, so none runs while the host's
// thread is outside the library, none is started or waited for while the
// loader lock is held (DllMain starts nothing), and an unload finds none.
#include <process.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <utility>

#include "port/threads.h"

namespace omba {
namespace {

int CountProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<uintptr_t>(process));
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return static_cast<int>(info.dwNumberOfProcessors);
}

// The process's own environment, which a host may have set after the C
// runtime copied it at load.
int ReadWorkerSetting(int processors) {
  char text[32];
  const DWORD length = ::GetEnvironmentVariableA("OMBA_NUM_THREADS", text, sizeof text);
  return WorkerThreadsFrom(processors, length > 0 && length < sizeof text ? text : nullptr);
}

}  // namespace

// Both asked once a process: the mask costs a round trip to the system.
int UsableProcessors() {
  static const int processors = ProcessorsUnder(CountProcessors(), CpuQuota{});
  return processors;
}

int DefaultWorkerThreads() {
  static const int workers = ReadWorkerSetting(UsableProcessors());
  return workers;
}

// Under Wine a thread runs some 0.85 ms after _beginthreadex, which takes
// 0.19 ms of the caller's, and its join another 0.45 ms; on Windows itself
// a thread is taken to start as fast as on Linux (bench/thread_start.c).
std::chrono::microseconds ThreadStartCost() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return std::chrono::microseconds(wine ? 1300 : 50);
}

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
