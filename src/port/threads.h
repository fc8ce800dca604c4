// Threads for work that one call shares out and waits for before it returns:
// a mutex, a condition variable and a joinable thread, in the manner of a
// port layer, with a POSIX side (threads_posix.cc) and a Win32 side
// (threads_win32.cc). Nothing else includes a threading header of the OS.
#ifndef OMBALIB_PORT_THREADS_H_
#define OMBALIB_PORT_THREADS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "port/thread_annotations.h"

namespace omba {

// How many threads beside its own a call may start: the number
// OMBA_NUM_THREADS gives (0 for none), otherwise one fewer than the
// processors the process may run on, at most four. Counted once a process.
int DefaultWorkerThreads();

// The processors this process may run on: those of its affinity mask, and no
// more than its CPU quota gives it time on (a Linux cgroup's, rounded up); at
// least 1. Counted once a process.
int UsableProcessors();

// What starting a thread costs until it runs, and joining it once it
// ended: some 50 us on Linux, 1.3 ms under Wine (bench/thread_start.c).
// Workers are started only for work that repays it.
std::chrono::microseconds ThreadStartCost();

// The parts of those that ask no OS, for both sides and their tests.
//
// DefaultWorkerThreads for `processors` and the text of OMBA_NUM_THREADS
// (nullptr when unset): a setting that is not a plain number counts as
// unset, and one past 64 as 64.
int WorkerThreadsFrom(int processors, const char* setting);

// A CPU quota: `quota` microseconds of processor time every `period`; none
// when quota < 0.
struct CpuQuota {
  int64_t quota = -1;
  int64_t period = 0;
};

// The processors `quota` leaves of `processors`: its share rounded up, at
// least 1, at most `processors`.
int ProcessorsUnder(int processors, CpuQuota quota);

// The tightest CPU quota of the cgroup that `membership` (the text of
// /proc/self/cgroup) names and of its ancestors, under the usual mounts in
// /sys/fs/cgroup: cpu.max in the unified hierarchy, cpu.cfs_quota_us and
// cpu.cfs_period_us in the "cpu" one. `read` gives a file's text, false when
// it cannot; a container that sees only its own cgroup finds it at the root.
CpuQuota CgroupCpuQuota(
    std::string_view membership,
    const std::function<bool(const std::string& path, std::string* text)>& read);

// Tells the processor that the thread is spinning on a value another one
// will change.
void PauseSpin();

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() ACQUIRE();
  void Unlock() RELEASE();

 private:
  friend class CondVar;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Waits name the mutex they release and hold again on return, so that the
// thread-safety analysis checks that it is held.
class CondVar {
 public:
  CondVar();
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  void Wait(Mutex& mu) REQUIRES(mu);
  // Wait, for at most `timeout`; false when it ran out.
  bool WaitFor(Mutex& mu, std::chrono::milliseconds timeout) REQUIRES(mu);
  void SignalAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A thread running `work`; Join waits for it to return. A thread not joined
// is joined by the destructor.
class Thread {
 public:
  // False in `started` when the OS would not start one (nothing runs then).
  Thread(std::function<void()> work, bool* started);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  void Join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_THREADS_H_
