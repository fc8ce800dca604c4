#include "fetch_pool.h"

#include <cpl_multiproc.h>

#include <algorithm>
#include <utility>

#include "range_plan.h"

namespace omba::gdal {

void LaneJobs::Add() {
  MutexLock lock(mu_);
  ++left_;
}

void LaneJobs::Done() {
  MutexLock lock(mu_);
  if (--left_ == 0) done_.SignalAll();
}

void LaneJobs::Wait() {
  MutexLock lock(mu_);
  while (left_ > 0) done_.Wait(mu_);
}

int FetchPool::LanesFromConfig() {
  return static_cast<int>(ConfigNumber("OMBA_REMOTE_THREADS", 8, 1, 64));
}

FetchPool& FetchPool::Shared() {
  // Never destroyed: its lanes end at GDALDestroy (StopShared), or with the
  // process.
  static FetchPool* const pool = new FetchPool(LanesFromConfig());
  return *pool;
}

void FetchPool::StopShared() { Shared().Stop(); }

FetchPool::FetchPool(int lanes) : wanted_(std::max(1, lanes)) {}

FetchPool::~FetchPool() { Stop(); }

void FetchPool::Stop() {
  std::vector<std::unique_ptr<Lane>> ending;
  {
    MutexLock lock(mu_);
    ForgetForkedLanes();
    ending = std::move(lanes_);
    lanes_.clear();
    held_.clear();
    started_ = false;
  }
  for (auto& lane : ending) End(*lane);
}

void FetchPool::End(Lane& lane) {
  {
    MutexLock lock(lane.mu);
    lane.stopping = true;
    lane.wake.SignalAll();
  }
  lane.thread->Join();
}

std::unique_ptr<FetchPool::Lane> FetchPool::NewLane() {
  auto lane = std::make_unique<Lane>();
  bool started = false;
  Lane* serving = lane.get();
  lane->thread = std::make_unique<omba::Thread>([serving] { Serve(serving); }, &started);
  return started ? std::move(lane) : nullptr;
}

void FetchPool::Renew(int lane) {
  std::unique_ptr<Lane> ending;
  {
    MutexLock lock(mu_);
    if (lane < 0 || static_cast<size_t>(lane) >= lanes_.size()) return;
    std::unique_ptr<Lane> fresh = NewLane();
    if (!fresh) return;
    // Jobs handed over from now on go to the new lane; the old one runs
    // those it has, then ends.
    ending = std::move(lanes_[static_cast<size_t>(lane)]);
    lanes_[static_cast<size_t>(lane)] = std::move(fresh);
    held_[static_cast<size_t>(lane)].clear();
  }
  End(*ending);
}

void FetchPool::Serve(Lane* lane) {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock lock(lane->mu);
      while (lane->queue.empty() && !lane->stopping) lane->wake.Wait(lane->mu);
      if (lane->queue.empty()) return;  // stopping, with every job run
      job = std::move(lane->queue.front());
      lane->queue.pop_front();
    }
    job();
  }
}

void FetchPool::ForgetForkedLanes() {
  // A process forked from one whose lanes ran has none of their threads:
  // it starts lanes of its own, and leaves the others' records, which no
  // thread of it can end, behind.
  if (started_ && pid_ != CPLGetCurrentProcessID()) {
    for (auto& lane : lanes_) static_cast<void>(lane.release());
    lanes_.clear();
    held_.clear();
    started_ = false;
  }
}

void FetchPool::Start() {
  ForgetForkedLanes();
  if (!started_) {
    pid_ = CPLGetCurrentProcessID();
    started_ = true;
    // A lane that the OS would not start is none: the others serve.
    for (int i = 0; i < wanted_; ++i) {
      std::unique_ptr<Lane> lane = NewLane();
      if (!lane) break;
      lanes_.push_back(std::move(lane));
    }
    held_.assign(lanes_.size(), {});
  }
}

int FetchPool::lanes() {
  MutexLock lock(mu_);
  Start();
  return static_cast<int>(lanes_.size());
}

void FetchPool::Run(LaneJobs& jobs, int lane, std::function<void(int lane)> job) {
  {
    MutexLock lock(mu_);
    Start();
    const int count = static_cast<int>(lanes_.size());
    if (count > 0) {
      const int on = ((lane % count) + count) % count;
      jobs.Add();
      Lane& serving = *lanes_[static_cast<size_t>(on)];
      MutexLock queued(serving.mu);
      serving.queue.push_back([&jobs, on, job = std::move(job)] {
        job(on);
        jobs.Done();
      });
      serving.wake.SignalAll();
      return;
    }
  }
  job(-1);
}

void FetchPool::Held(int lane, const std::string& server, int connections) {
  MutexLock lock(mu_);
  if (lane < 0 || static_cast<size_t>(lane) >= held_.size()) return;
  int& held = held_[static_cast<size_t>(lane)][server];
  held = std::max(held, connections);
}

int FetchPool::HeldOnEach(const std::string& server, int lanes) {
  MutexLock lock(mu_);
  if (held_.empty() || lanes <= 0) return 0;
  int least = 1 << 20;
  for (size_t i = 0; i < std::min(held_.size(), static_cast<size_t>(lanes)); ++i) {
    const auto it = held_[i].find(server);
    least = std::min(least, it == held_[i].end() ? 0 : it->second);
  }
  return least;
}

}  // namespace omba::gdal
