// The connections GDAL keeps for the process, counted across the threads
// that fetch byte ranges.
#ifndef OMBALIB_GDAL_DRIVER_CONNECTION_BUDGET_H_
#define OMBALIB_GDAL_DRIVER_CONNECTION_BUDGET_H_

#include <memory>
#include <string>

#include "port/thread_annotations.h"
#include "port/threads.h"

namespace omba::gdal {

// Each thread has its own pool of connections, which holds those its
// largest batch opened until the thread ends (or GDAL's caches are
// cleared, which the driver cannot see): a dataset per thread
// (rioxarray's), each reading a view of a thousand rows, would otherwise
// pass the usual limit of 1024 open files at four threads. A batch asks
// for its ranges; a thread is granted what it holds already, and more while
// the process holds fewer than `capacity`, and at least `least` whatever
// the others hold. What a thread held is given back when it ends.
class ConnectionBudget {
 public:
  static constexpr int kCapacity = 512;
  static constexpr int kLeast = 8;
  explicit ConnectionBudget(int capacity = kCapacity, int least = kLeast);
  static ConnectionBudget& Shared();

  // The ranges the calling thread may have in flight in a batch to `server`
  // (ServerOf) that would have `wanted`.
  int Grant(int wanted, const std::string& server = {});
  // The connections the calling thread holds to `server`: a batch of as
  // many ranges opens none.
  int HeldByThisThread(const std::string& server = {});
  // The connections counted as held by every thread.
  int held();

 private:
  struct State {
    State(int c, int l) : capacity(c), least(l) {}
    Mutex mu;
    int held GUARDED_BY(mu) = 0;
    const int capacity;
    const int least;
  };
  struct ThreadShare;
  std::shared_ptr<State> state_;
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_CONNECTION_BUDGET_H_
