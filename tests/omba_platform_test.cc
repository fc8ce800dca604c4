// The ticker that the extraction's progress polls on, on the reading core's
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "progress.h"

namespace omba::cli {
namespace {

// It ticks while it lives and never once its destructor has returned, when
// the progress bar it draws on is gone.
TEST(TickerTest, TicksUntilDestroyedAndNeverAfter) {
  std::atomic<int> ticks{0};
  {
    Ticker ticker(std::chrono::milliseconds(1), [&ticks] { ++ticks; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ticks < 3 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const int at_end = ticks;
  EXPECT_GE(at_end, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks, at_end);
}

}  // namespace
}  // namespace omba::cli
