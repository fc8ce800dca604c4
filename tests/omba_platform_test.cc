// The ticker that the extraction's progress polls on, on the reading core's
// threads; which names are GDAL's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gdal_names.h"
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

// GDAL's names are its file systems' prefixes only: a local path that merely
// starts alike, or a prefix with nothing after it, is the OS's.
TEST(GdalNamesTest, OnlyGdalsPrefixesAreGdalNames) {
  const struct {
    const char* name;
    bool gdal;
  } cases[] = {
      {"/vsis3/bucket/out.OMB", true},
      {"/vsimem/x.OMB", true},
      {"/vsicurl/http://h/x.OMB", true},
      {"/vsizip//tmp/a.zip/x.OMB", true},
      {"/vsi_test/x", true},
      {"/vsis3", false},
      {"/vsi/x.OMB", false},
      {"/vsiS3/x.OMB", false},
      {"/vsis3.d/x.OMB", false},
      {"vsis3/x.OMB", false},
      {"./vsis3/x.OMB", false},
      {"/data/vsis3/x.OMB", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGdalName(c.name), c.gdal) << c.name;
  EXPECT_EQ(LocalFilesOnly("/vsis3/b/x.OMB"),
            "/vsis3/b/x.OMB: this omba is built without GDAL and reads and writes local files "
            "only");
}

}  // namespace
}  // namespace omba::cli
