#include "connection_budget.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace omba::gdal {

// What the calling thread holds of each budget it was granted from: for
// the process, as many as its largest batch, given back when the thread
// ends (unless the budget has gone first); and its largest batch to each
// server, the connections a batch there finds open.
struct ConnectionBudget::ThreadShare {
  struct Held {
    int most = 0;
    std::map<std::string, int> by_server;
  };
  std::vector<std::pair<std::weak_ptr<State>, Held>> held;
  ~ThreadShare() {
    for (auto& [budget, mine] : held) {
      if (std::shared_ptr<State> state = budget.lock()) {
        MutexLock lock(state->mu);
        state->held -= mine.most;
      }
    }
  }
  Held& Of(const std::shared_ptr<State>& state) {
    for (auto& [budget, mine] : held) {
      if (!budget.owner_before(state) && !state.owner_before(budget)) return mine;
    }
    return held.emplace_back(state, Held{}).second;
  }
  static ThreadShare& OfThisThread() {
    thread_local ThreadShare share;
    return share;
  }
};

ConnectionBudget::ConnectionBudget(int capacity, int least)
    : state_(std::make_shared<State>(capacity, least)) {}

ConnectionBudget& ConnectionBudget::Shared() {
  // Never destroyed: threads that end at exit give back to it.
  static ConnectionBudget* const budget = new ConnectionBudget;
  return *budget;
}

int ConnectionBudget::Grant(int wanted, const std::string& server) {
  ThreadShare::Held& mine = ThreadShare::OfThisThread().Of(state_);
  int& there = mine.by_server[server];
  int granted = wanted;
  if (wanted > mine.most) {
    MutexLock lock(state_->mu);
    const int room = std::max(0, state_->capacity - state_->held);
    granted =
        std::max(mine.most + std::min(room, wanted - mine.most), std::min(wanted, state_->least));
    if (granted > mine.most) {
      state_->held += granted - mine.most;
      mine.most = granted;
    }
  }
  there = std::max(there, granted);
  return granted;
}

int ConnectionBudget::HeldByThisThread(const std::string& server) {
  const ThreadShare::Held& mine = ThreadShare::OfThisThread().Of(state_);
  const auto it = mine.by_server.find(server);
  return it == mine.by_server.end() ? 0 : it->second;
}

int ConnectionBudget::held() {
  MutexLock lock(state_->mu);
  return state_->held;
}

}  // namespace omba::gdal
