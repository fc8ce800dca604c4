// Runs a clean-up when a scope ends, however it ends (an IoError included).
#ifndef OMBALIB_PORT_SCOPE_EXIT_H_
#define OMBALIB_PORT_SCOPE_EXIT_H_

#include <utility>

namespace omba {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void Dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace omba

#endif  // OMBALIB_PORT_SCOPE_EXIT_H_
