#include "connection_budget.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace omba::gdal {

// What the calling thread holds of each budget it was granted from, by
// server, given back when the thread ends (unless the budget has gone
// first).
struct ConnectionBudget::ThreadShare {
  using ByServer = std::map<std::string, int>;
  std::vector<std::pair<std::weak_ptr<State>, ByServer>> held;
  ~ThreadShare() {
    for (auto& [budget, by_server] : held) {
      if (std::shared_ptr<State> state = budget.lock()) {
        MutexLock lock(state->mu);
        for (const auto& [server, count] : by_server) state->held -= count;
      }
    }
  }
  ByServer& Of(const std::shared_ptr<State>& state) {
    for (auto& [budget, by_server] : held) {
      if (!budget.owner_before(state) && !state.owner_before(budget)) return by_server;
    }
    return held.emplace_back(state, ByServer{}).second;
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
  int& mine = ThreadShare::OfThisThread().Of(state_)[server];
  if (wanted <= mine) return wanted;
  MutexLock lock(state_->mu);
  const int room = std::max(0, state_->capacity - state_->held);
  const int granted =
      std::max(mine + std::min(room, wanted - mine), std::min(wanted, state_->least));
  if (granted > mine) {
    state_->held += granted - mine;
    mine = granted;
  }
  return granted;
}

int ConnectionBudget::HeldByThisThread(const std::string& server) {
  const ThreadShare::ByServer& mine = ThreadShare::OfThisThread().Of(state_);
  const auto it = mine.find(server);
  return it == mine.end() ? 0 : it->second;
}

int ConnectionBudget::held() {
  MutexLock lock(state_->mu);
  return state_->held;
}

}  // namespace omba::gdal
