// Threads for work that one call shares out and waits for before it returns:
// a mutex, a condition variable and a joinable thread, in the manner of a
// port layer, with a POSIX side (threads_posix.cc) and a Win32 side
// (threads_win32.cc). Nothing else includes a threading header of the OS.
#ifndef OMBALIB_PORT_THREADS_H_
#define OMBALIB_PORT_THREADS_H_

#include <chrono>
#include <functional>
#include <memory>

#include "port/thread_annotations.h"

namespace omba {

// How many threads beside its own a call may start: a few where there are
// cores to run them, none where the platform's build runs none.
int DefaultWorkerThreads();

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
