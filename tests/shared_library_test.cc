// The shared library as a host sees it: loaded by name, five functions
// resolved by name, and nothing else exported.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "ombalib/ombalib.h"

namespace {

// Returns what the command prints to standard output. A pipe that cannot be opened gives an empty
// string, and the exit status is discarded, so callers must judge failure by the text.
std::string RunCommand(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

TEST(SharedLibrary, ExportsExactlyTheFiveFunctions) {
  // Defined symbols of the dynamic symbol table, names only.
  const std::string listing =
      RunCommand("nm -D --defined-only --format=posix '" + std::string(OMBALIB_PATH) + "'");
  ASSERT_FALSE(listing.empty());
  std::set<std::string> names;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    // Without a final newline, end is npos and the oversized length is cut by substr to what
    // remains.
    const std::string line = listing.substr(start, end - start);
    // The POSIX format puts the name first, so "trim T 1a40 5c" is kept as "trim".
    if (!line.empty()) names.insert(line.substr(0, line.find(' ')));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(names, (std::set<std::string>{"GetImage", "IsValidFile", "QueryImageInfo",
                                          "getOmbaVersion", "trim"}));
}

class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW binds every undefined function at load, so a missing dependency fails here and not
    // at a later call.
    handle_ = dlopen(OMBALIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even after SetUp's fatal assertion, when there is no handle to close.
    if (handle_ != nullptr) dlclose(handle_);
  }
  // F is a plain function type such as int32_t(), not a pointer. Nothing checks it against the
  // library, so each signature must match the exported function exactly.
  template <typename F>
  F* Resolve(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedLibrary, AnswersAsAHostExpects) {
  auto* version = Resolve<int32_t()>("getOmbaVersion");
  auto* valid = Resolve<int32_t(const char*)>("IsValidFile");
  auto* query =
      Resolve<int32_t(const char*, int32_t*, int32_t*, int32_t*, MapBounds*)>("QueryImageInfo");
  auto* image =
      Resolve<int32_t(const char*, const char*, MapBounds*, int32_t, int32_t)>("GetImage");
  auto* trimmer = Resolve<void(const OmbaCountedString*, OmbaCountedString*)>("trim");
  ASSERT_TRUE(version && valid && query && image && trimmer);
  EXPECT_EQ(dlsym(handle_, "InitFiles"), nullptr);

  EXPECT_EQ(version(), 13);
  char dir[] = "/tmp/omXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string raster = std::string(dir) + "/tiny.OMB";
  // A 1x1 8-bit raster: the header, then the single row "01 2A".
  unsigned char file[130] = {};
  file[0] = 1, file[2] = 1, file[4] = 1, file[6] = 1;  // rows and columns 1..1
  // As a little-endian double, 1.0 is six zero bytes, then F0 3F, so only bytes 6 and 7 need
  // setting.
  file[8 + 6] = 0xF0, file[8 + 7] = 0x3F;              // TopEdge 1.0
  file[32 + 6] = 0xF0, file[32 + 7] = 0x3F;            // RightEdge 1.0
  file[40] = 8;                                        // CellBits
  file[128] = 0x01, file[129] = 0x2A;
  FILE* out = fopen(raster.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(file, 1, sizeof file, out);
  fclose(out);

  // The name lacks its .OMB extension and must still be accepted; -1 is the success value here.
  EXPECT_EQ(valid((std::string(dir) + "/tiny").c_str()), -1);
  int32_t first = 0, columns = 0, rows = 0;
  MapBounds bounds{};
  EXPECT_EQ(query(raster.c_str(), &first, &columns, &rows, &bounds), -1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(bounds.top, 1.0);

  const std::string dest = std::string(dir) + "/out.bil";
  // The bounds that the query filled in go back unchanged, so the output is the raster's single
  // cell, 2A, and then end of file.
  EXPECT_EQ(image(raster.c_str(), dest.c_str(), &bounds, 0, 0), -1);
  FILE* in = fopen(dest.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fgetc(in), 0x2A);
  EXPECT_EQ(fgetc(in), EOF);
  fclose(in);

  // Both the leading space and the trailing quote must go, which leaves length 1.
  OmbaCountedString src{3, {' ', 'a', '"'}}, result{};
  trimmer(&src, &result);
  EXPECT_EQ(result.length, 1);
  EXPECT_EQ(result.text[0], 'a');
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
