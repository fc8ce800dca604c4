// The driver's few long-lived threads that send byte ranges: lanes. GDAL
// keeps a thread's connections for that thread (its curl handles are
// thread-local), so a call sent on a lane finds the connections the lane's
// calls before it opened, from view to view and dataset to dataset; and
// calls on several lanes set up their connections at once, where one thread
// would set them up one after another (over HTTPS most of a connection's
// cost is the client's own work).
//
// The pool is the driver's process-wide state: started on first use,
// OMBA_REMOTE_THREADS lanes (8 by default), ended when GDAL unloads the
// driver (GDALDestroy), and started again by a later use, or by the first
// use in a process forked from this one.
#ifndef OMBALIB_GDAL_DRIVER_FETCH_POOL_H_
#define OMBALIB_GDAL_DRIVER_FETCH_POOL_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "port/thread_annotations.h"
#include "port/threads.h"

namespace omba::gdal {

// Jobs handed to the lanes together, and waited for together.
class LaneJobs {
 public:
  LaneJobs() = default;
  ~LaneJobs() { Wait(); }
  LaneJobs(const LaneJobs&) = delete;
  LaneJobs& operator=(const LaneJobs&) = delete;

  // Returns once every job handed over with these has run.
  void Wait();

 private:
  friend class FetchPool;
  void Add();
  void Done();

  Mutex mu_;
  CondVar done_;
  int left_ GUARDED_BY(mu_) = 0;
};

class FetchPool {
 public:
  // The lanes OMBA_REMOTE_THREADS asks for: 1 to 64, 8 when unset.
  static int LanesFromConfig();
  // The process's pool.
  static FetchPool& Shared();
  // Ends the process's lanes once their jobs have run, and forgets the
  // connections they held (GDAL closes a thread's when it ends); the next
  // use starts them again.
  static void StopShared();

  explicit FetchPool(int lanes);
  ~FetchPool();  // ends the lanes, once their jobs have run
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // The lanes running, starting them first; 0 when no thread could be
  // started: Run then runs each job on the calling thread, given lane -1.
  int lanes();
  // Hands `job` to lane `lane` modulo lanes(), which runs its jobs one after
  // another in the order handed over; it is given the lane it runs on.
  void Run(LaneJobs& jobs, int lane, std::function<void(int lane)> job);

  // Ends lane `lane` once the jobs handed to it have run, and puts a new
  // lane in its place: the connections the old one held end with its thread
  // (GDAL keeps a thread's connections until it ends). For connections a
  // server closed while they were kept, which libcurl may take for open and
  // send a request on. Nothing when no new thread could be started.
  void Renew(int lane);

  // What lane `lane` holds to `server`: as many connections as its largest
  // call there had ranges. Noted by the caller of a call, after it.
  void Held(int lane, const std::string& server, int connections);
  // The connections each of the first `lanes` lanes holds to `server` at
  // least.
  int HeldOnEach(const std::string& server, int lanes);

 private:
  struct Lane {
    Mutex mu;
    CondVar wake;
    std::deque<std::function<void()>> queue GUARDED_BY(mu);
    bool stopping GUARDED_BY(mu) = false;
    std::unique_ptr<omba::Thread> thread;  // set before any job is handed to it
  };
  // A lane of its own thread; nullptr when the OS would not start one.
  static std::unique_ptr<Lane> NewLane();
  // Ends `lane` once the jobs handed to it have run.
  static void End(Lane& lane);
  void Start() REQUIRES(mu_);
  void ForgetForkedLanes() REQUIRES(mu_);
  void Stop();
  static void Serve(Lane* lane);

  const int wanted_;
  Mutex mu_;
  bool started_ GUARDED_BY(mu_) = false;
  int pid_ GUARDED_BY(mu_) = 0;  // the process the lanes run in
  std::vector<std::unique_ptr<Lane>> lanes_ GUARDED_BY(mu_);
  std::vector<std::map<std::string, int>> held_ GUARDED_BY(mu_);  // by lane, by server
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_FETCH_POOL_H_
