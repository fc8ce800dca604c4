#include "connection_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace omba::gdal {

// What the calling thread holds of each budget it was granted from, given
// back when the thread ends (unless the budget has gone first).
struct ConnectionBudget::ThreadShare {
  std::vector<std::pair<std::weak_ptr<State>, int>> held;
  ~ThreadShare() {
    for (auto& [budget, count] : held) {
      if (std::shared_ptr<State> state = budget.lock()) {
        MutexLock lock(state->mu);
        state->held -= count;
      }
    }
  }
  int& Of(const std::shared_ptr<State>& state) {
    for (auto& [budget, count] : held) {
      if (!budget.owner_before(state) && !state.owner_before(budget)) return count;
    }
    return held.emplace_back(state, 0).second;
  }
};

ConnectionBudget::ConnectionBudget(int capacity, int least)
    : state_(std::make_shared<State>(capacity, least)) {}

ConnectionBudget& ConnectionBudget::Shared() {
  // Never destroyed: threads that end at exit give back to it.
  static ConnectionBudget* const budget = new ConnectionBudget;
  return *budget;
}

int ConnectionBudget::Grant(int wanted) {
  thread_local ThreadShare share;
  int& mine = share.Of(state_);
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

int ConnectionBudget::held() {
  MutexLock lock(state_->mu);
  return state_->held;
}

}  // namespace omba::gdal
