// Threads for work that one call shares out and waits for before it returns:
// a mutex, a condition variable and a joinable thread, in the manner of a
// port layer, with a POSIX side (threads_posix.cc) and a Win32 side
// (threads_win32.cc). Nothing else includes a threading header of the OS.
#ifndef OMBALIB_PORT_THREADS_H_
#define OMBALIB_PORT_THREADS_H_

#include <chrono>
#include <functional>
#include <memory>

namespace omba {

// How many threads beside its own a call may start: a few where there are
// cores to run them, none where the platform's build runs none.
int DefaultWorkerThreads();

// Tells the processor that the thread is spinning on a value another one
// will change.
void PauseSpin();

class CondVar;

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class CondVar;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a Mutex for its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class CondVar {
 public:
  explicit CondVar(Mutex* mu);
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  // REQUIRES: the mutex held; it is held again on return.
  void Wait();
  // Wait, for at most `timeout`; false when it ran out.
  bool WaitFor(std::chrono::milliseconds timeout);
  void SignalAll();

 private:
  struct Impl;
  Mutex* mu_;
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
