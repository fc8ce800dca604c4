// One table of malformed and hostile inputs through the exported functions,
// each with the exact answer, ErrorCode and messages, and the files the call
// leaves behind. Unless a row says otherwise the fixture is r.omb, a 3 x 4
// 8-bit raster of unit cells with a row index (cells 10 + 4r + c), the
// request is its whole extent at 4 x 3, and the destination is out.raw.
// In the expected messages "@" stands for the scratch folder's full path
// and a "/", "#" for the path alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hostapi/file_table.h"
#include "ombalib/ombalib.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "writer/omba_writer.h"

namespace omba {
namespace {

using testing::Bytes;
using testing::FileExists;
using testing::ReadFile;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Call { kIsValidFile, kQueryImageInfo, kGetImage };

// ---- Fixtures -----------------------------------------------------------------

const testing::Cells kCells = testing::MakeCells(3, 4, [](int r, int c) { return 10 + 4 * r + c; });

// The layout the patches and truncations below count on: a header of 128 bytes, three rows of 6
// bytes (0, 4, then four values) up to byte 146, zeros up to 256, and the row index of three
// 16-bit lengths at record 2, which makes 262 bytes.
Bytes GoodRaster() { return writer::BuildRaster(writer::GridHeader(3, 4, 8), kCells, true); }
// What a complete 8-bit raw file holds: the cells row by row, 10 to 21, narrowed to a byte each as
// they are inserted.
Bytes AllCells() {
  Bytes raw;
  for (const auto& row : kCells) raw.insert(raw.end(), row.begin(), row.end());
  return raw;
}
// Expected where a call fails in the second row: the row finished before the error stays in the
// raw file.
Bytes FirstRow() { return Bytes(kCells[0].begin(), kCells[0].end()); }

using Make = std::function<void()>;

// Like the other makers here, it returns a closure and writes nothing yet. Table() runs while the
// tests are being registered; the files must appear later, when the test body calls make() in its
// own scratch folder.
Make Raster(const std::string& name = "r.omb") {
  return [name] { testing::WriteFile(name, GoodRaster()); };
}
// The good raster with header bytes patched at `offset` (little-endian).
Make Patched(size_t offset, std::vector<uint8_t> bytes) {
  // Captured by value, because the parameters are gone by the time the closure runs. The patch has
  // to lie inside the file, as nothing checks the offset; the ones used here stay within the
  // header.
  return [offset, bytes] {
    Bytes file = GoodRaster();
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(offset));
    testing::WriteFile("r.omb", file);
  };
}
// Low byte first: 0x0108 is stored as 08 01.
Make PatchedU16(size_t offset, uint16_t v) {
  return Patched(offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}
Make PatchedI32(size_t offset, int32_t v) {
  // Shifted as unsigned, so negative values split into bytes cleanly: INT32_MIN is stored as 00 00
  // 00 80.
  const auto u = static_cast<uint32_t>(v);
  return Patched(offset, {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
}
// Sizes must stay below the 262 bytes of the good raster, since resize would pad a larger one with
// zeros instead of cutting it.
Make Truncated(size_t size) {
  return [size] {
    Bytes file = GoodRaster();
    file.resize(size);
    testing::WriteFile("r.omb", file);
  };
}
// The good header over rows given byte for byte, with a row index.
Make EncodedRows(std::vector<Bytes> rows, unsigned cell_bits = 8) {
  return [rows, cell_bits] {
    testing::WriteFile("r.omb",
                       writer::BuildEncodedRaster(writer::GridHeader(3, 4, cell_bits), rows, true));
  };
}
// The good raster whose row index entries are replaced.
Make IndexEntries(std::vector<uint16_t> entries) {
  return [entries] {
    Bytes file = GoodRaster();
    // Finds the index through the header's IndexRecord, little-endian at byte 56: record 2 puts
    // the first entry at byte 256, the second at 258. At most three entries fit, one per row; a
    // fourth would be written past the end of the buffer.
    uint32_t record = 0;
    for (int i = 0; i < 4; ++i) record |= uint32_t{file[56 + i]} << (8 * i);
    for (size_t i = 0; i < entries.size(); ++i)
      writer::PutU16(&file[record * 128 + 2 * i], entries[i]);
    testing::WriteFile("r.omb", file);
  };
}
// The colour file shares the raster's name with the extension .clr. In the lines used here the
// first number is the cell value and the second the colour number.
Make WithColours(const std::string& text) {
  return [text] {
    testing::WriteFile("r.omb", GoodRaster());
    testing::WriteTextFile("r.clr", text);
  };
}
// Runs `also` after the folders exist, so it may write files inside them.
Make Folder(
    const std::string& name, Make also = [] {}) {
  return [name, also] {
    std::string path;
    // Makes the parents one at a time: "a/b" gives mkdir "a", then mkdir "a/b" once find returns
    // npos and substr takes the whole name. The result of mkdir is ignored, so a folder that is
    // already there does no harm.
    for (size_t at = 0; at != std::string::npos;) {
      at = name.find('/', at + 1);
      path = name.substr(0, at);
      ::mkdir(path.c_str(), 0755);
    }
    also();
  };
}
// The target is stored as given and resolved from the link's own folder, so both names are plain
// names in the scratch folder.
Make Link(const std::string& target, const std::string& name) {
  return [target, name] { std::filesystem::create_symlink(target, name); };
}
// Runs a before b, and the order counts: b may read or change a file that a has just written.
Make Both(Make a, Make b) {
  return [a, b] {
    a();
    b();
  };
}

// Relative names whose full path (the scratch folder is /tmp/omXXXXXX)
// has exactly `length` characters.
constexpr int kScratchPrefix = 14;  // "/tmp/omXXXXXX/"
// For 79 and ".omb" that is 79 - 14 - 4 = 61 letters and the extension, a relative name of 65
// characters.
std::string FullPathOf(int length, const std::string& ext) {
  return std::string(static_cast<size_t>(length - kScratchPrefix) - ext.size(), 'a') + ext;
}
// A relative name of `length` characters: a file in a folder of 79
// characters whose last four are ".dir", so that the name's first 79
// characters end in an extension and no default extension is added.
const std::string kLongFolder = std::string(75, 'd') + ".dir";
// The folder and its slash take 80 characters. For 255 and ".omb" the file's own name is 171
// letters plus 4, and for 300 it is 220 characters, still short enough for a single name on common
// file systems.
std::string NameOf(int length, const std::string& ext) {
  return kLongFolder + "/" + std::string(static_cast<size_t>(length) - 80 - ext.size(), 'n') + ext;
}

// ---- The table -------------------------------------------------------------------

struct BadInput {
  // Rows are written with designated initializers, which must follow the order of these fields; a
  // field moved here breaks rows that name it. What a row leaves out takes the default below, so a
  // row with neither result nor code expects a refusal that records nothing.
  const char* what;
  Make make;
  Call call;
  std::string source = "r.omb";
  // The functions answer -1 for success and 0 for refusal or failure.
  int32_t result = 0;
  // The ErrorCode expected after the call; 0 where the call leaves no error recorded, even if it
  // failed.
  int16_t code = 0;
  std::vector<std::string> messages = {};
  std::vector<std::string> left = {};       // files the call adds to the scratch folder
  // An empty Bytes and nullopt differ: the first demands a raw file of no bytes, the second skips
  // the comparison.
  std::optional<Bytes> raw = std::nullopt;  // the raw file's bytes, when it is left
  std::string destination = "out.raw";
  // Left, top, right, bottom: with unit cells, 4 columns and 3 rows span 0 to 4 across and 0 to 3
  // up.
  MapBounds bounds = {0, 3, 4, 0};
  int32_t columns = 4, rows = 3;
  std::vector<int32_t> sizes = {};  // QueryImageInfo's first, columns, rows on success
};

// GoogleTest prints the parameter of a failing test through this, so the log shows the row's
// description.
std::ostream& operator<<(std::ostream& os, const BadInput& input) { return os << input.what; }

const char* const kNotOmba = "@r.omb is not an OMBA file.";
const char* const kReadError = "Error in reading file @r.omb";

std::vector<BadInput> Table() {
  std::vector<BadInput> t;
  // Truncated headers and rows.
  for (size_t size : {0, 1, 64, 127}) {
    // The two probing calls answer 0 and record nothing for a short header; GetImage, below, also
    // sets the code and the message.
    t.push_back(
        {.what = "header of few bytes", .make = Truncated(size), .call = Call::kIsValidFile});
    t.push_back(
        {.what = "header of few bytes", .make = Truncated(size), .call = Call::kQueryImageInfo});
    t.push_back({.what = "header of few bytes",
                 .make = Truncated(size),
                 .call = Call::kGetImage,
                 .code = kErrorNotOmba,
                 .messages = {kNotOmba}});
  }
  // The probe is content with a whole header: it says yes to a file whose rows cannot be read, and
  // GetImage finds that out in the next row.
  t.push_back({.what = "header and no rows",
               .make = Truncated(128),
               .call = Call::kIsValidFile,
               .result = -1});
  // The header and the raw file are created before the first row is read, so a failure there
  // leaves both behind, the raw file empty.
  t.push_back({.what = "header and no rows",
               .make = Truncated(128),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = {"out.hdr", "out.raw"},
               .raw = Bytes{}});
  // Row 1 is a literal of 4 values, 6 bytes: the file ends in row 2.
  t.push_back({.what = "file ending inside row 2",
               .make = Truncated(128 + 6 + 3),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = {"out.hdr", "out.raw"},
               .raw = FirstRow()});
  // Two of the four values are present. A row that cannot be decoded whole adds nothing to the raw
  // file, not even those two cells.
  t.push_back({.what = "file ending inside row 1's literal",
               .make = Truncated(128 + 4),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = {"out.hdr", "out.raw"},
               .raw = Bytes{}});

  // CellBits: only 8 and 16 are served.
  for (int bits : {0, 1, 4, 7, 9, 12, 15, 17, 24, 32, 0x0108, 0x1008, 0xFFFF}) {
    // CellBits is the 16-bit field at byte 40. 0x0108 and 0x1008 have 8 in their low byte, so they
    // would pass a check that looked at one byte alone.
    t.push_back({.what = "CellBits",
                 .make = PatchedU16(40, static_cast<uint16_t>(bits)),
                 .call = Call::kIsValidFile});
    t.push_back({.what = "CellBits",
                 .make = PatchedU16(40, static_cast<uint16_t>(bits)),
                 .call = Call::kGetImage,
                 .code = kErrorNotOmba,
                 .messages = {kNotOmba}});
  }

  // Inverted numbering: reported as computed, refused by the reader.
  t.push_back({.what = "LastRow below FirstRow",
               .make = PatchedU16(0, 5),
               .call = Call::kQueryImageInfo,
               .result = -1,
               .sizes = {1, 4, -1}});
  // The same header that QueryImageInfo describes with 3 - 5 + 1 = -1 rows is turned down by
  // GetImage before an output is created.
  t.push_back({.what = "LastRow below FirstRow",
               .make = PatchedU16(0, 5),
               .call = Call::kGetImage,
               .code = kErrorNotOmba,
               .messages = {kNotOmba}});
  // The numbers are signed 16-bit: 0x8000 is -32768, and 4 - (-32768) + 1 gives the 32773 columns
  // expected here.
  t.push_back({.what = "LastColumn below FirstColumn",
               .make = PatchedU16(4, 0x8000),
               .call = Call::kQueryImageInfo,
               .result = -1,
               .sizes = {1, 32773, 3}});
  // 0xFFFF is -1 as a signed number, so the count is -1 - 1 + 1 = -1 columns.
  t.push_back({.what = "LastColumn below FirstColumn",
               .make = PatchedU16(6, 0xFFFF),
               .call = Call::kGetImage,
               .code = kErrorNotOmba,
               .messages = {kNotOmba}});
  // FirstRow stays 1 and LastRow becomes 0, the nearest miss: 0 - 1 + 1 = 0 rows.
  t.push_back({.what = "no rows at all",
               .make = PatchedU16(2, 0),
               .call = Call::kGetImage,
               .code = kErrorNotOmba,
               .messages = {kNotOmba}});

  // Row indexes that cannot be used are no index at all: the same cells.
  const std::vector<std::string> all_outputs = {"out.hdr", "out.raw"};
  for (int32_t record : {INT32_MAX, INT32_MAX / 128 + 1, 1000, -1, INT32_MIN}) {
    // The values probe different limits. INT32_MAX / 128 + 1 is 16777216, whose byte offset is
    // exactly 2^31, one more than a signed 32-bit offset holds; 1000 gives byte 128000, a valid
    // offset far past the 262 bytes of the file; the last two are negative.
    t.push_back({.what = "IndexRecord out of the file",
                 .make = PatchedI32(56, record),
                 .call = Call::kGetImage,
                 .result = -1,
                 .left = all_outputs,
                 .raw = AllCells()});
  }
  // With 261 bytes the last entry has lost its high byte. The rows themselves are whole, so they
  // are still found by reading them in order.
  t.push_back({.what = "row index cut short",
               .make = Both(Raster(),
                            [] {
                              // Works on the file that Raster() wrote a moment before, which is
                              // why it comes second in Both.
                              Bytes file = ReadFile("r.omb");
                              file.pop_back();
                              testing::WriteFile("r.omb", file);
                            }),
               .call = Call::kGetImage,
               .result = -1,
               .left = all_outputs,
               .raw = AllCells()});
  // Index lengths that lie: rows are taken where the index says.
  t.push_back({.what = "index lengths past the file",
               .make = IndexEntries({6, 0xFFFF, 6}),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = all_outputs,
               .raw = Bytes{10, 11, 12, 13, 14, 15, 16, 17}});
  // With lengths of 0 the three rows all start at byte 128, so the first row is decoded three
  // times. The call succeeds: the index is followed without being compared with the rows.
  t.push_back({.what = "index lengths of 0",
               .make = IndexEntries({0, 0, 0}),
               .call = Call::kGetImage,
               .result = -1,
               .left = all_outputs,
               .raw = Bytes{10, 11, 12, 13, 10, 11, 12, 13, 10, 11, 12, 13}});
  // A first length of 3 starts the second row at byte 131, inside the first row's values. The
  // bytes there are 11 and 12, which read as a run of eleven 12s, too long for a row of 4 cells.
  // The first row was already written.
  t.push_back({.what = "index length into the middle of a row",
               .make = IndexEntries({3, 6, 6}),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = all_outputs,
               .raw = FirstRow()});

  // Malformed rows.
  const Bytes run_of_4 = writer::RowBytes().Run(4, 1).bytes();
  // The second row is 00 00 04 02. Its run alone would fill the 4 cells, so the failure comes from
  // the empty literal, which is refused and not skipped.
  t.push_back(
      {.what = "literal of length 0",
       .make = EncodedRows({run_of_4, writer::RowBytes().Literal({}).Run(4, 2).bytes(), run_of_4}),
       .call = Call::kGetImage,
       .code = kErrorRead,
       .messages = {kReadError},
       .left = all_outputs,
       .raw = Bytes{1, 1, 1, 1}});
  // A run of 5 for a row of 4 is an error; it is not clipped to the width. The first row stays in
  // the raw file.
  t.push_back({.what = "run past the row end",
               .make = EncodedRows({run_of_4, writer::RowBytes().Run(5, 2).bytes(), run_of_4}),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = all_outputs,
               .raw = Bytes{1, 1, 1, 1}});
  // The run fits, but 2 + 3 values exceed the 4 cells. It is the first row that fails, so the raw
  // file is left empty.
  t.push_back({.what = "literal past the row end",
               .make = EncodedRows(
                   {writer::RowBytes().Run(2, 1).Literal({1, 2, 3}).bytes(), run_of_4, run_of_4}),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = all_outputs,
               .raw = Bytes{}});
  // The low bytes are complete in 2 bytes. Where the high bytes should start there is the zero
  // padding before the index, and 00 00 reads as a literal of length 0.
  t.push_back({.what = "16-bit row without its high stream",
               .make = EncodedRows({run_of_4}, 16),
               .call = Call::kGetImage,
               .code = kErrorRead,
               .messages = {kReadError},
               .left = all_outputs,
               .raw = Bytes{}});

  // Names at and past the limits: 79 characters of full path are kept; a
  // name that would be cut opens and creates nothing.
  const std::string p79 = FullPathOf(79, ".omb"), p80 = FullPathOf(80, ".omb");
  t.push_back({.what = "full path of 79",
               .make = Raster(p79),
               .call = Call::kGetImage,
               .source = p79,
               .result = -1,
               .left = all_outputs,
               .raw = AllCells()});
  // The message shows the name as it was cut: 79 characters of full path leave 65 after the
  // scratch folder, so it ends in ".om". The file with the full name does exist, which proves that
  // the cut name was the one tried.
  t.push_back({.what = "full path of 80",
               .make = Raster(p80),
               .call = Call::kGetImage,
               .source = p80,
               .code = kErrorOpen,
               .messages = {"Unable to open @" + p80.substr(0, 79 - kScratchPrefix)}});
  // The header is created first, so the failure names the .hdr file, cut to end in ".hd", and
  // nothing is left behind.
  t.push_back(
      {.what = "destination full path of 80",
       .make = Raster(),
       .call = Call::kGetImage,
       .code = kErrorCreate,
       .messages = {"Unable to create @" + FullPathOf(80, ".hdr").substr(0, 79 - kScratchPrefix)},
       .destination = FullPathOf(80, ".raw")});
  // The probe does not expand names; it keeps 79 only when it adds ".OMB".
  t.push_back({.what = "79 with .OMB added",
               .make = Raster(std::string(75, 'p') + ".OMB"),
               .call = Call::kIsValidFile,
               .source = std::string(75, 'p'),
               .result = -1});
  // One letter more than above: 76 and the 4 of ".OMB" make 80, so the probe answers no although
  // the file is there.
  t.push_back({.what = "80 with .OMB added",
               .make = Raster(std::string(76, 'p') + ".OMB"),
               .call = Call::kIsValidFile,
               .source = std::string(76, 'p')});
  for (int length : {255, 256, 300}) {
    // The lengths are those of the relative name as passed in, not of the full path: 255 is the
    // last one the probe accepts, 256 the first it refuses.
    const std::string name = NameOf(length, ".omb");
    // 255 characters reach the probe whole; more are cut, and refused.
    const int32_t probe = length == 255 ? -1 : 0;
    t.push_back({.what = "long name",
                 .make = Folder(kLongFolder, Raster(name)),
                 .call = Call::kIsValidFile,
                 .source = name,
                 .result = probe});
    // When the probe is 0 the sizes given here are not compared; Run then checks that the outputs
    // were left untouched.
    t.push_back({.what = "long name",
                 .make = Folder(kLongFolder, Raster(name)),
                 .call = Call::kQueryImageInfo,
                 .source = name,
                 .result = probe,
                 .sizes = {1, 4, 3}});
    // GetImage expands the name to a full path and keeps 79 characters, so it fails at all three
    // lengths, even at the 255 that the probes accept. The message ends within the folder's name,
    // after 65 of its letters.
    t.push_back({.what = "long name",
                 .make = Folder(kLongFolder, Raster(name)),
                 .call = Call::kGetImage,
                 .source = name,
                 .code = kErrorOpen,
                 .messages = {"Unable to open @" + name.substr(0, 79 - kScratchPrefix)}});
  }

  // Empty names, dots, folders.
  t.push_back({.what = "empty name", .make = Raster(), .call = Call::kIsValidFile, .source = ""});
  // The default extension is added to the empty name, but no folder is put before it, so the
  // message has no "@".
  t.push_back({.what = "empty source",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "",
               .code = kErrorOpen,
               .messages = {"Unable to open .OMB"}});
  // The header is written as ".hdr"; the raw file has no name to be created under.
  t.push_back({.what = "empty destination",
               .make = Raster(),
               .call = Call::kGetImage,
               .left = {".hdr"},
               .destination = ""});
  t.push_back({.what = "\"..\" resolved",
               .make = Folder("sub", Raster()),
               .call = Call::kGetImage,
               .source = "sub/../r.omb",
               .result = -1,
               .left = all_outputs,
               .raw = AllCells()});
  // No folder "sub" is made here: ".." is resolved in the text of the name. What remains is the
  // scratch folder's own path, and ".OMB" is added to that without a slash, hence "#" and not "@".
  t.push_back({.what = "\"..\" is a folder",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "sub/..",
               .code = kErrorOpen,
               .messages = {"Unable to open #.OMB"}});
  t.push_back(
      {.what = "trailing dot", .make = Raster(), .call = Call::kIsValidFile, .source = "r.omb."});
  // The final dot counts as an extension, so ".OMB" is not added, and the dot is not dropped
  // either: the name stays different from r.omb.
  t.push_back({.what = "trailing dot",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "r.omb.",
               .code = kErrorOpen,
               .messages = {"Unable to open @r.omb."}});
  t.push_back({.what = "only a dot as extension",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "r.",
               .code = kErrorOpen,
               .messages = {"Unable to open @r."}});
  t.push_back({.what = "two trailing dots",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "r..",
               .code = kErrorOpen,
               .messages = {"Unable to open @r.."}});
  // The added extension is in capitals and the fixture's is not; the row expects a file system
  // that tells the two apart.
  t.push_back({.what = "extension in another case",
               .make = Raster(),
               .call = Call::kGetImage,
               .source = "r",
               .code = kErrorOpen,
               .messages = {"Unable to open @r.OMB"}});
  t.push_back({.what = "source is a folder",
               .make = Folder("d.omb"),
               .call = Call::kIsValidFile,
               .source = "d.omb"});
  t.push_back({.what = "source is a folder",
               .make = Folder("d.omb"),
               .call = Call::kGetImage,
               .source = "d.omb",
               .code = kErrorOpen,
               .messages = {"Unable to open @d.omb"}});
  // The header gets its own name, outdir.hdr, and is written. The raw file would have to replace
  // the folder; that fails with neither a code nor a message, as for the empty destination.
  t.push_back({.what = "destination is a folder",
               .make = Both(Raster(), Folder("outdir")),
               .call = Call::kGetImage,
               .left = {"outdir.hdr"},
               .destination = "outdir"});
  // The header is the first output to be created, so the message names out.hdr and not the raw
  // file that was asked for.
  t.push_back({.what = "destination in a missing folder",
               .make = Raster(),
               .call = Call::kGetImage,
               .code = kErrorCreate,
               .messages = {"Unable to create @none/out.hdr"},
               .destination = "none/out.raw"});

  // The destination is the source, or its colour file.
  t.push_back({.what = "destination equal to the source",
               .make = Raster(),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @r.omb"},
               .left = {"r.hdr"},
               .destination = "r.omb"});
  // The names are compared after ".." is resolved, and the message gives the resolved one.
  t.push_back({.what = "destination equal to the source by \"..\"",
               .make = Folder("sub", Raster()),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @r.omb"},
               .left = {"r.hdr"},
               .destination = "sub/../r.omb"});
  // Names that differ in case are two files here, so the copy is made and the source stays as it
  // was. Like the row for ".OMB" above, this needs a file system that respects case.
  t.push_back({.what = "destination differing from the source in case",
               .make = Raster(),
               .call = Call::kGetImage,
               .result = -1,
               .left = {"R.hdr", "R.OMB"},
               .raw = AllCells(),
               .destination = "R.OMB"});
  t.push_back({.what = "destination naming the source's colour file",
               .make = WithColours("10 999 0 0\r\n"),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @r.clr"},
               .left = {"r.hdr"},
               .destination = "r.clr"});
  // A colour file without records gives no colour map, but it is still the
  // source's: the raw file is not created over it.
  t.push_back({.what = "destination naming the source's colour file without records",
               .make = WithColours("\r\n \x1a"
                                   "10 999 0 0\r\n"),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @r.clr"},
               .left = {"r.hdr"},
               .destination = "r.clr"});
  // Another name of an input is that input.
  t.push_back({.what = "destination a link to the source",
               .make = Both(Raster(), Link("r.omb", "link.omb")),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @link.omb"},
               .left = {"link.hdr"},
               .destination = "link.omb"});
  // Shows the order of the outputs: header, then colour map, then raw file. The first two are
  // finished by the time lc.raw is found to be an input. The link was there before the call, so it
  // is not listed as left.
  t.push_back({.what = "destination a link to the source's colour file",
               .make = Both(WithColours("10 999 0 0\r\n"), Link("r.clr", "lc.raw")),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @lc.raw"},
               .left = {"lc.hdr", "lc.clr"},
               .destination = "lc.raw"});
  // The header is the first output, so nothing has been written when the link is recognised.
  t.push_back({.what = "header a link to the source",
               .make = Both(Raster(), Link("r.omb", "lh.hdr")),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @lh.hdr"},
               .destination = "lh.raw"});
  t.push_back({.what = "header a link to the source's colour file",
               .make = Both(WithColours("10 999 0 0\r\n"), Link("r.clr", "lk.hdr")),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @lk.hdr"},
               .destination = "lk.raw"});
  // The link stands where the colour map would go, between header and raw file: lm.hdr is left and
  // lm.raw is never reached.
  t.push_back({.what = "colour map a link to the source",
               .make = Both(WithColours("10 999 0 0\r\n"), Link("r.omb", "lm.clr")),
               .call = Call::kGetImage,
               .code = kErrorRewrite,
               .messages = {"Attempt to REWRITE open file - @lm.clr"},
               .left = {"lm.hdr"},
               .destination = "lm.raw"});

  // Hostile requests: nothing is written and nothing recorded.
  for (const MapBounds bounds :
       {MapBounds{kNan, 3, 4, 0}, MapBounds{0, kNan, 4, 0}, MapBounds{0, 3, kInf, 0},
        MapBounds{-kInf, 3, 4, 0}, MapBounds{0, 3, 4, -kInf}, MapBounds{0, 3, 0, 0}}) {
    t.push_back({.what = "bounds not finite or empty",
                 .make = Raster(),
                 .call = Call::kGetImage,
                 .bounds = bounds});
  }
  for (const auto& [columns, rows] : std::vector<std::pair<int32_t, int32_t>>{
           {-1, 3}, {4, -1}, {INT32_MIN, INT32_MIN}, {0, 3}, {INT32_MIN, 0}}) {
    // Either count alone is enough for a refusal, and 0 is refused like a negative one. INT32_MIN
    // is included because negating it overflows.
    t.push_back({.what = "counts negative or 0",
                 .make = Raster(),
                 .call = Call::kGetImage,
                 .columns = columns,
                 .rows = rows});
  }

  // Colour files with every malformed number form: IoError 106 fails the
  // call after the header, and records nothing.
  for (const char* form :
       {"1.5", "+", "-", "$", "$G", "$-1", "-$1", "+-1", "--1", "1-", "1e3", "0x10", "abc", "\xff",
        "5,", "2147483648", "-2147483649", "$100000000", "99999999999999999999999999999999"}) {
    // The form stands in the second field, after a good cell value. "2147483648" and "-2147483649"
    // are one past the 32-bit limits, and "$100000000" needs a 33rd bit.
    t.push_back({.what = "malformed colour number",
                 .make = WithColours(std::string("10 ") + form + " 0 0\r\n"),
                 .call = Call::kGetImage,
                 .left = {"out.hdr"}});
    // The same forms in the first field, so that both positions are shown to go through the same
    // strict reading.
    t.push_back({.what = "malformed colour value",
                 .make = WithColours(std::string(form) + " 999 0 0\r\n"),
                 .call = Call::kGetImage,
                 .left = {"out.hdr"}});
  }
  // There is no comment syntax: the semicolon is read as a number and fails like the forms above.
  t.push_back({.what = "comment line in a colour file",
               .make = WithColours("; colours\r\n10 999 0 0\r\n"),
               .call = Call::kGetImage,
               .left = {"out.hdr"}});
  // The extremes of every form are numbers.
  for (const char* form : {"-2147483648", "2147483647", "+0", "-0", "$0", "$FFFFFFFF", "$ffffffff",
                           "$00000000000000000000000000000FF"}) {
    // Hexadecimal may fill all 32 bits, and leading zeros do not count towards the limit, so the
    // long form is just 255. These files parse, so the call succeeds and the colour map is written
    // as well.
    t.push_back({.what = "colour number at its limit",
                 .make = WithColours(std::string("10 ") + form + " 0 0\r\n"),
                 .call = Call::kGetImage,
                 .result = -1,
                 .left = {"out.hdr", "out.raw", "out.clr"},
                 .raw = AllCells()});
  }
  return t;
}

// ---- Running a row ------------------------------------------------------------------

class BadInputTable : public testing::LibraryTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  std::string Expand(std::string text) const {
    // Replaces one mark at a time and searches again from the start; it ends because the scratch
    // path contains neither mark. "@r.omb" becomes "/tmp/omXXXXXX/r.omb", "#.OMB" becomes
    // "/tmp/omXXXXXX.OMB".
    for (size_t at; (at = text.find_first_of("@#")) != std::string::npos;) {
      text.replace(at, 1, scratch_.path() + (text[at] == '@' ? "/" : ""));
    }
    return text;
  }

  int32_t Run(const BadInput& input) {
    const char* source = input.source.c_str();
    switch (input.call) {
      case Call::kIsValidFile:
        return IsValidFile(source);
      case Call::kQueryImageInfo: {
        // Filled with values that no row expects, so a call that fails but still writes to its
        // outputs is noticed.
        int32_t sizes[3] = {77, 77, 77};
        MapBounds bounds{9, 9, 9, 9};
        const int32_t result = QueryImageInfo(source, &sizes[0], &sizes[1], &sizes[2], &bounds);
        if (result == 0) {
          EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 3), std::vector<int32_t>(3, 77));
          EXPECT_EQ(bounds.left, 9);
        } else {
          EXPECT_EQ(std::vector<int32_t>(sizes, sizes + 3), input.sizes);
        }
        return result;
      }
      case Call::kGetImage: {
        // A copy, since GetImage takes a pointer to bounds that are not const and the parameter is
        // const.
        MapBounds bounds = input.bounds;
        return GetImage(source, input.destination.c_str(), &bounds, input.columns, input.rows);
      }
    }
    // Reached only for a Call value outside the enum; 1 matches no expected result, as rows use 0
    // or -1.
    return 1;
  }
};

// The names in the scratch folder, sorted.
std::vector<std::string> ScratchListing() { return testing::FolderListing(); }

// Both listings must be sorted, as set_difference requires. It reports new names only: a file that
// was removed or rewritten in place does not show up here.
std::vector<std::string> Added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  return added;
}

// The snapshots are taken after make() and before the call, so the fixture's own files and links
// do not count as left by the library, and a descriptor the call forgets to close shows as a
// difference.
TEST_P(BadInputTable, GivesTheExactAnswerAndRecord) {
  const BadInput& input = GetParam();
  input.make();
  // Some rows build no r.omb, or use another name for their source, so its absence is allowed.
  const Bytes source_before = FileExists("r.omb") ? ReadFile("r.omb") : Bytes{};
  const Bytes colours_before = FileExists("r.clr") ? ReadFile("r.clr") : Bytes{};
  const int descriptors = testing::OpenDescriptorCount();
  const std::vector<std::string> listing = ScratchListing();

  EXPECT_EQ(Run(input), input.result);
  EXPECT_EQ(ErrorCode, input.code);
  std::vector<std::string> messages;
  for (const std::string& m : input.messages) messages.push_back(Expand(m));
  EXPECT_EQ(testing::Messages(), messages);
  std::vector<std::string> left = input.left;
  // Rows list the files in reading order, while Added gives them sorted by byte: "R.OMB" comes
  // before "R.hdr", because capitals sort first.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Added(listing, ScratchListing()), left);
  if (input.raw) {
    // Read under the name passed to the call, so a row that gives raw must also have a destination
    // that is the raw file's real name.
    EXPECT_EQ(ReadFile(input.destination), *input.raw);
  }
  // The library's own table of open files must be empty again, after failures as well; the next
  // line asks the same of the process's descriptors.
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors);
  // The library never writes its inputs.
  if (FileExists("r.omb")) {
    // Matters most in the rows where an output is the source or a link to it: refusing with the
    // right message is not enough if the file was truncated first.
    EXPECT_EQ(ReadFile("r.omb"), source_before);
  }
  if (FileExists("r.clr")) {
    EXPECT_EQ(ReadFile("r.clr"), colours_before);
  }
}

// Makes one test per row, so a failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTable, ::testing::ValuesIn(Table()));

}  // namespace
}  // namespace omba
