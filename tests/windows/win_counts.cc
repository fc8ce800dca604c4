// The file calls of a view through the Win32 files, counted by the test Env
// the Linux tests use, under Wine: sampled rows that lie close together come
// many to a read, by the Windows file's BytesPerCall() (8 KiB, where Linux's
// is 6 KiB), rows far apart one to a read, each file is opened once, and
// an output is compared with the inputs only where it replaces a file,
// through the handles open already but for the colour file's, once a call.
// Linked with the library's layers (not through the DLL, which takes no test
// Env) and run in the work folder after make_windows_cases. Prints every
// failed check; exits 0 when none failed.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include "ombalib/library_init.h"
#include "ombalib/ombalib.h"
#include "support/fault_env.h"
#include "windows/cases.h"

namespace {

using omba::testing::FaultEnv;
using omba::testing::FileOp;

int g_failures = 0;

void Expect(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("win_counts: FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// The operations of kind `op` on each file (by its name without folder) of
// one GetImage of the whole noise raster to 100 x `rows` cells.
std::map<std::string, int> CountsOf(FaultEnv& env, FileOp op, int32_t rows) {
  env.Reset();
  MapBounds bounds{0, omba::wincases::kNoiseRows, omba::wincases::kNoiseColumns, 0};
  {
    omba::testing::ScopedTestEnv installed(&env);
    Expect(GetImage("cases\\noise", "wine_counts\\counted", &bounds, 100, rows) == -1,
           "GetImage of the noise raster succeeds");
  }
  std::map<std::string, int> counts;
  for (const FaultEnv::Operation& o : env.log()) {
    if (o.op == op) ++counts[o.path.substr(o.path.find_last_of("\\/") + 1)];
  }
  return counts;
}

}  // namespace

int main() {
  ::CreateDirectoryA("wine_counts", nullptr);
  omba::InitLibrary();
  FaultEnv env;
  struct Case {
    int32_t rows;  // the view's, each a distinct source row
    int least_reads;
    int most_reads;  // of the raster, the header's and the row index's included
  };
  const Case cases[] = {
      // 4.4 to 4.8 KB between rows, 17 to a read (each told of the 16 after it).
      {160, 3, 2 + (160 + 15) / 16},
      // 6.9 to 7.3 KB: past a pread's worth on Linux (117 reads there),
      // within a ReadFile's here.
      {115, 3, 2 + (115 + 15) / 16},
      // 40 KB: each row a read of its own.
      {20, 2 + 20, 2 + 20},
  };
  for (const Case& c : cases) {
    const int reads = CountsOf(env, FileOp::kRead, c.rows)["noise.OMB"];
    Expect(reads >= c.least_reads && reads <= c.most_reads,
           std::to_string(c.rows) + " rows take " + std::to_string(c.least_reads) + " to " +
               std::to_string(c.most_reads) + " reads, not " + std::to_string(reads));
  }
  // An output is made new in one open, and compared with the inputs only
  // where a file has its name already (here, from the calls above): then
  // the file there is opened where it is, asked of its identity and
  // emptied; the raster is asked through its open file and only the colour
  // file by its name, once for the call.
  using Counts = std::map<std::string, int>;
  struct OutputCase {
    const char* outputs;
    int opens;  // of each output
    Counts by_name;
    Counts open_file;
  };
  for (const OutputCase& c : {OutputCase{"new", 1, {}, {}},
                              OutputCase{"left by the call before",
                                         2,
                                         {{"noise.clr", 1}},
                                         {{"counted.hdr", 1}, {"counted", 1}, {"noise.OMB", 1}}}}) {
    if (c.opens == 1) {
      for (const char* name : {"wine_counts\\counted", "wine_counts\\counted.hdr"}) {
        ::DeleteFileA(name);
      }
    }
    const Counts opens = CountsOf(env, FileOp::kOpen, 160);
    Expect(
        opens ==
            Counts{
                {"noise.OMB", 1}, {"noise.clr", 1}, {"counted.hdr", c.opens}, {"counted", c.opens}},
        std::string("the inputs are opened once, each output ") + std::to_string(c.opens) +
            " times, the outputs " + c.outputs);
    Counts by_name, open_file, emptied;
    for (const FaultEnv::Operation& o : env.log()) {
      const std::string name = o.path.substr(o.path.find_last_of("\\/") + 1);
      if (o.op == FileOp::kIdentify) ++by_name[name];
      if (o.op == FileOp::kIdentifyOpenFile) ++open_file[name];
      if (o.op == FileOp::kTruncate) ++emptied[name];
    }
    Expect(by_name == c.by_name, std::string("only the colour file is identified by its name, ") +
                                     "and only over old outputs, the outputs " + c.outputs);
    Expect(open_file == c.open_file,
           std::string("each replaced output and the raster are identified through their open ") +
               "files, the outputs " + c.outputs);
    const Counts replaced = c.opens == 1 ? Counts{} : Counts{{"counted.hdr", 1}, {"counted", 1}};
    Expect(emptied == replaced,
           std::string("each output replaced is emptied once, the outputs ") + c.outputs);
  }
  std::printf("win_counts: %d failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
