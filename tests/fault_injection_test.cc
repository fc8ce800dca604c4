// Fault injection through the OS file seam: every exported call that touches
// files is run once on a realistic fixture to count its file operations, then
// once more for each operation with that operation failing (and, for reads
// and writes, once with it coming up short). Whatever strikes, the call
// answers 0 or, where the failure is one the library rightly tolerates, -1
// with the outputs of a clean run; no file object stays registered; no
// descriptor stays open; and the failure record holds exactly what the file
// layer records for that failure:
//
//   an OS error outside the opens (IoError) ........... nothing
//   the raster cannot be opened ....................... 300
//   its header read comes up short .................... 301
//   a row read comes up short (the rows end there) .... 320, or -1 when the
//                                                        rows needed came first
//   the row index read comes up short ................. -1: read without index
//   a text output cannot be created ................... 310
//   a text write comes up short (IoError 101) ......... nothing
//   the raw output cannot be created .................. nothing
//   a raw write comes up short ........................ 330
//   the colour file cannot be opened or is cut short .. -1: fewer or no colours
//
// A name that cannot be expanded to a full path opens or creates nothing, so
// it fails as the open or create of that name does. The exceptions are the
// checks that no output is one of the call's inputs: when their expansion
// fails (or the OS cannot tell whether two names reach one file) the check
// has nothing to go on, and the create or the colour step that follows
// expands the name again.
//
// Also a real full disk: an extraction onto a 64 KiB tmpfs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "hostapi/file_table.h"
#include "ombalib/library_init.h"
#include "ombalib/ombalib.h"
#include "support/fault_env.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::Fault;
using testing::FaultEnv;
using testing::FileExists;
using testing::FileOp;
using testing::LibraryTest;
using testing::Messages;
using testing::OpenDescriptorCount;
using testing::ReadFile;
using testing::ScopedTestEnv;

constexpr int kRows = 200, kColumns = 700;
const char* const kOutputs[] = {"out.raw", "out.hdr", "out.clr"};

// Runs of classes with noise between them: literals and runs, several
// 4096-byte windows, a colour for every 8-bit value so that the colour map
// fills more than one text buffer.
void WriteFixtures() {
  std::mt19937 random(11);
  const testing::Cells cells = testing::MakeCells(kRows, kColumns, [&](int r, int c) {
    return static_cast<uint16_t>((c / 40 + r / 25) % 3 == 0 ? random() % 256
                                                            : (r / 9 + c / 60) % 7);
  });
  testing::WriteRaster("src.omb", writer::GridHeader(kRows, kColumns, 8), cells, true);
  testing::WriteRaster("plain.omb", writer::GridHeader(kRows, kColumns, 8), cells, false);
  std::string colours;
  for (int v = 0; v < 256; ++v) {
    colours += std::to_string(v) + " " + std::to_string(v * 3 % 1000) + " 500 " +
               std::to_string(999 - v) + "\r\n";
  }
  testing::WriteTextFile("src.clr", colours);
  testing::WriteTextFile("plain.clr", colours);
}

struct ExportedCall {
  const char* name;
  bool extracts;  // GetImage: records failures; the probes never do
  std::function<int32_t()> run;
};

std::vector<ExportedCall> Calls() {
  return {
      {"IsValidFile", false, [] { return IsValidFile("src.omb"); }},
      {"QueryImageInfo", false,
       [] {
         int32_t first = 0, columns = 0, rows = 0;
         MapBounds bounds{};
         return QueryImageInfo("src.omb", &first, &columns, &rows, &bounds);
       }},
      // Every second row through the index, clipped on the left and at the bottom.
      {"GetImage through the row index", true,
       [] {
         MapBounds bounds{-50, 200, 650, -10};
         return GetImage("src.omb", "out.raw", &bounds, 350, 105);
       }},
      // Forward decoding without an index, at full size.
      {"GetImage without a row index", true,
       [] {
         MapBounds bounds{0, kRows, kColumns, 0};
         return GetImage("plain.omb", "out.raw", &bounds, kColumns, kRows);
       }},
  };
}

std::map<std::string, Bytes> ReadOutputs() {
  std::map<std::string, Bytes> outputs;
  for (const char* name : kOutputs) {
    if (FileExists(name)) outputs[name] = ReadFile(name);
  }
  return outputs;
}

// What the call may answer, and what must then be recorded.
struct Expected {
  bool may_fail = true;
  bool may_succeed = false;  // with the outputs of a clean run (but the colour map)
  bool colour_map_may_differ = false;
  int16_t code = 0;  // 0: nothing recorded
  std::vector<std::string> messages;
  // A short row read records 320 unless the rows it cut off were not needed.
  bool short_row_read = false;
};

Expected Fails() { return {}; }
Expected Records(int16_t code, std::string message) {
  Expected e;
  e.code = code;
  e.messages = {std::move(message)};
  return e;
}
Expected Tolerated(bool colour_map_differs) {
  Expected e;
  e.may_fail = false;
  e.may_succeed = true;
  e.colour_map_may_differ = colour_map_differs;
  return e;
}

// The name `op` expanded is that of the raster opened, a text or the raw
// output created, or the colour file read; tells which from the clean log.
OpenMode RoleOfExpansion(const std::vector<FaultEnv::Operation>& log, size_t at) {
  for (size_t k = at + 1; k < log.size(); ++k) {
    if (log[k].op == FileOp::kOpen) return log[k].mode;
  }
  return OpenMode::kCreateBinary;
}

Expected ExpectedFor(const std::vector<FaultEnv::Operation>& log, size_t at, Fault fault,
                     bool extracts) {
  const FaultEnv::Operation& op = log[at];
  if (!extracts) return Fails();  // the probe fails quietly whatever strikes
  if (fault == Fault::kShort) {
    if (op.op == FileOp::kWrite) {
      return op.mode == OpenMode::kCreateBinary || op.mode == OpenMode::kCreateNewBinary ||
                     op.mode == OpenMode::kOverwriteBinary
                 ? Records(kErrorWrite, "Unable to write to " + op.path + ". Disk full?")
                 : Fails();
    }
    if (op.mode == OpenMode::kReadColour) return Tolerated(true);
    Expected e;  // a raster read: the header, a row window, or the row index
    e.may_succeed = true;
    e.short_row_read = true;
    return e;
  }
  if (op.op == FileOp::kFullPath) {
    // A check that an output is no input expands the output's name, or the
    // colour file's, and the create or the colour step expands it again.
    bool check = false;
    for (size_t k = at + 1; k < log.size(); ++k) {
      check = check || (log[k].op == FileOp::kFullPath && log[k].path == op.path);
    }
    if (check) return Tolerated(false);
    switch (RoleOfExpansion(log, at)) {
      case OpenMode::kReadRaster:
        return Records(kErrorOpen, "Unable to open .OMB");
      case OpenMode::kReadColour:
        return Tolerated(true);
      case OpenMode::kCreateText:
      case OpenMode::kCreateNewText:
      case OpenMode::kOverwriteText:
        return Records(kErrorCreate, "Unable to create ");
      case OpenMode::kCreateBinary:
      case OpenMode::kCreateNewBinary:
      case OpenMode::kOverwriteBinary:
        return Fails();
    }
  }
  // A file not identified is unsure whether it is one with another: the
  // names, which differ here, decide.
  if (op.op == FileOp::kIdentify || op.op == FileOp::kIdentifyOpenFile) return Tolerated(false);
  // A file to replace that cannot be emptied is replaced by a create.
  if (op.op == FileOp::kTruncate) return Tolerated(false);
  if (op.op != FileOp::kOpen) return Fails();  // IoError: nothing recorded
  switch (op.mode) {
    case OpenMode::kReadRaster:
      return Records(kErrorOpen, "Unable to open " + op.path);
    case OpenMode::kReadColour:
      return Tolerated(true);
    case OpenMode::kCreateText:
      return Records(kErrorCreate, "Unable to create " + op.path);
    case OpenMode::kCreateBinary:
      return Fails();
    // An output that cannot be made new is checked to be no input and
    // replaced; one that cannot be opened where it is, by a create.
    case OpenMode::kCreateNewText:
    case OpenMode::kCreateNewBinary:
    case OpenMode::kOverwriteText:
    case OpenMode::kOverwriteBinary:
      return Tolerated(false);
  }
  return Fails();
}

class FaultInjectionTest : public LibraryTest {
 protected:
  void SetUp() override { WriteFixtures(); }

  // The ".hdr" is left by an earlier call, so that one output replaces a
  // file (made new in vain, compared with the inputs, replaced) and the
  // others are made new.
  int32_t RunOnce(const ExportedCall& call) {
    InitLibrary();
    for (const char* name : kOutputs) std::remove(name);
    testing::WriteTextFile("out.hdr", "an earlier call's\r\n");
    ScopedTestEnv use(&env_);
    return call.run();
  }

  void CheckStrike(const ExportedCall& call, const FaultEnv::Operation& op, Fault fault,
                   const Expected& expected, const std::map<std::string, Bytes>& clean) {
    const int descriptors = OpenDescriptorCount();
    env_.FailAt(op.op, op.nth, fault);
    const int32_t result = RunOnce(call);
    SCOPED_TRACE(std::string(call.name) + ": " + testing::FileOpName(op.op) + " " +
                 std::to_string(op.nth) + " on " + op.path +
                 (fault == Fault::kShort ? " (short)" : " (OS error)"));
    ASSERT_TRUE(env_.fired());
    EXPECT_TRUE(result == 0 || result == -1) << result;
    EXPECT_EQ(OpenFileCount(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    if (result == -1) {
      EXPECT_TRUE(expected.may_succeed);
      EXPECT_EQ(ErrorCode, 0);
      EXPECT_TRUE(Messages().empty());
      std::map<std::string, Bytes> outputs = ReadOutputs();
      std::map<std::string, Bytes> want = clean;
      if (expected.colour_map_may_differ) outputs.erase("out.clr"), want.erase("out.clr");
      EXPECT_TRUE(outputs == want) << "a tolerated failure changed the outputs";
      return;
    }
    EXPECT_TRUE(expected.may_fail);
    if (expected.short_row_read) {
      const bool header = ErrorCode == kErrorNotOmba;
      ASSERT_TRUE(header || ErrorCode == kErrorRead) << ErrorCode;
      EXPECT_EQ(Messages(),
                (std::vector<std::string>{header ? op.path + " is not an OMBA file."
                                                 : "Error in reading file " + op.path}));
      return;
    }
    EXPECT_EQ(ErrorCode, expected.code);
    EXPECT_EQ(Messages(), expected.messages);
  }

  // Returns the number of injection points covered.
  int InjectEverywhere(const ExportedCall& call) {
    env_.Reset();
    EXPECT_EQ(RunOnce(call), -1) << call.name << " fails without a fault";
    const std::vector<FaultEnv::Operation> log = env_.log();
    const std::map<std::string, Bytes> clean = ReadOutputs();
    int points = 0;
    for (size_t at = 0; at < log.size(); ++at) {
      for (Fault fault : {Fault::kOsError, Fault::kShort}) {
        const FileOp kind = log[at].op;
        if (fault == Fault::kShort && kind != FileOp::kRead && kind != FileOp::kWrite) continue;
        CheckStrike(call, log[at], fault, ExpectedFor(log, at, fault, call.extracts), clean);
        ++points;
      }
    }
    std::string counts;
    for (int k = 0; k < testing::kFileOpKinds; ++k) {
      const auto kind = static_cast<FileOp>(k);
      int n = 0;
      for (const auto& op : log) n += op.op == kind;
      if (n > 0) counts += std::string(" ") + testing::FileOpName(kind) + " " + std::to_string(n);
    }
    std::printf("%s: %d injection points (%s )\n", call.name, points, counts.c_str());
    return points;
  }

  FaultEnv env_;
};

TEST_F(FaultInjectionTest, EveryFileOperationOfEveryCallFailsCleanly) {
  for (const ExportedCall& call : Calls()) {
    const int points = InjectEverywhere(call);
    EXPECT_GT(points, 0) << call.name;
  }
}

TEST_F(FaultInjectionTest, TheFixturesReachEveryKindOfOperation) {
  const std::vector<ExportedCall> calls = Calls();
  env_.Reset();
  ASSERT_EQ(RunOnce(calls[2]), -1);
  for (int k = 0; k < testing::kFileOpKinds; ++k) {
    const auto kind = static_cast<FileOp>(k);
    // The host writes its outputs in place: renames and removals are the
    // tool's (omba_fault_test.cc).
    if (kind == FileOp::kRename || kind == FileOp::kRemove) {
      EXPECT_EQ(env_.count(kind), 0) << testing::FileOpName(kind);
      continue;
    }
    EXPECT_GT(env_.count(kind), 0) << testing::FileOpName(kind);
  }
  // More than one text block, more than one chunk read, one write per row.
  EXPECT_GT(env_.count(FileOp::kWrite), 100 + 2);
  EXPECT_GT(env_.count(FileOp::kRead), 3);
}

// A real full disk: a 64 KiB tmpfs, which needs the right to mount.
class FullDiskTest : public LibraryTest {
 protected:
  void SetUp() override {
    WriteFixtures();
    disk_.emplace("full");
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why_not();
  }
  void TearDown() override { disk_.reset(); }
  std::optional<testing::SmallDisk> disk_;
};

TEST_F(FullDiskTest, ExtractionOntoAFullDiskFailsWithNothingLeftOpen) {
  const int descriptors = OpenDescriptorCount();
  MapBounds bounds{0, kRows, kColumns, 0};
  // 140,000 cells of raw output, far more than the disk holds.
  EXPECT_EQ(GetImage("src.omb", "full/out.raw", &bounds, kColumns, kRows), 0);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  if (ErrorCode != 0) {
    EXPECT_EQ(ErrorCode, kErrorWrite);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Unable to write to " + scratch_.Full("full/out.raw") +
                                        ". Disk full?"}));
  } else {
    EXPECT_TRUE(Messages().empty());  // the OS refused the write outright: IoError
  }
  EXPECT_TRUE(FileExists("full/out.hdr"));
}

}  // namespace
}  // namespace omba
