// Writes the seed corpora of the fuzzers with the OMBA writer, so that no
// corpus file is committed: make_fuzz_seeds <folder> fills
// <folder>/raster_file, <folder>/colour_table, <folder>/get_image,
// <folder>/sampled_decode and <folder>/gdal_open.
// The seeds are small rasters of both cell sizes with and without a row
// index (some spanning several 4096-byte windows), odd numbering, lying
// indexes and malformed rows; colour files of every line-end style and
// number form; extraction requests of the usual and the unusual kinds; and
// encoded rows with every way of choosing the columns kept.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "omba_writer.h"

namespace {

using omba::writer::Bytes;
using omba::writer::Header;
using Cells = std::vector<std::vector<uint16_t>>;

struct Raster {
  std::string name;
  Bytes bytes;
};

Cells MakeCells(int nrows, int ncols, uint32_t seed, bool noisy, unsigned cell_bits) {
  std::mt19937 random(seed);
  const uint32_t top = cell_bits == 16 ? 65535 : 255;
  Cells cells(static_cast<size_t>(nrows), std::vector<uint16_t>(static_cast<size_t>(ncols)));
  for (int r = 0; r < nrows; ++r) {
    for (int c = 0; c < ncols; ++c) {
      cells[r][c] = static_cast<uint16_t>(noisy ? static_cast<uint32_t>(random()) % (top + 1)
                                                : (r / 7 + c / 13) % 5);
    }
  }
  return cells;
}

Raster Grid(const std::string& name, int nrows, int ncols, unsigned bits, bool noisy,
            bool with_index) {
  const Header header = omba::writer::GridHeader(nrows, ncols, bits);
  return {name,
          omba::writer::BuildRaster(header, MakeCells(nrows, ncols, 7, noisy, bits), with_index)};
}

std::vector<Raster> Rasters() {
  std::vector<Raster> rasters = {
      Grid("small8", 3, 4, 8, true, false),
      Grid("small8_index", 3, 4, 8, true, true),
      Grid("small16_index", 5, 7, 16, true, true),
      Grid("noise8_windows", 40, 300, 8, true, true),
      Grid("classes8_windows", 60, 1000, 8, false, true),
      Grid("noise16_windows", 12, 600, 16, true, true),
      Grid("one_cell", 1, 1, 8, false, false),
  };
  Header odd = omba::writer::GridHeader(5, 6, 8);
  odd.first_row = 100;
  odd.last_row = 104;
  odd.first_column = -3;
  odd.last_column = 2;
  odd.code1 = ' ';
  odd.min_value = 300;
  rasters.push_back(
      {"odd_numbering", omba::writer::BuildRaster(odd, MakeCells(5, 6, 3, true, 8), true)});

  Bytes header_only(omba::writer::kHeaderSize);
  const auto encoded = omba::writer::EncodeHeader(omba::writer::GridHeader(2, 2, 8));
  std::copy(encoded.begin(), encoded.end(), header_only.begin());
  rasters.push_back({"header_only", header_only});

  // An index whose entries lie about the row lengths.
  Raster lying = Grid("lying_index", 6, 50, 8, true, true);
  lying.bytes[lying.bytes.size() - 4] ^= 0x05;
  rasters.push_back(lying);

  // Malformed rows: a zero-length literal, a run past the row end.
  Header three = omba::writer::GridHeader(3, 3, 8);
  rasters.push_back({"malformed_rows", omba::writer::BuildEncodedRaster(
                                           three,
                                           {omba::writer::RowBytes().Run(3, 1).bytes(),
                                            omba::writer::RowBytes().Literal({}).Run(3, 2).bytes(),
                                            omba::writer::RowBytes().Run(4, 3).bytes()},
                                           true)});
  return rasters;
}

std::vector<std::pair<std::string, std::string>> ColourFiles() {
  return {
      {"crlf", "0 999 0 0\r\n1 0 999 0\r\n2 0 0 999\r\n255 500 500 500\r\n"},
      {"lf", "9 10 20 30\n2 40 50 60\n5 70 80 90\n5 1 2 3\n"},
      {"cr", "3 999 999 999 trailing text\r4 1000 5000 -4\r"},
      {"spread", "7 100\r\n200 300 junk\r\n8 255"},
      {"forms",
       "$FF 1 2 3\n+12 -1 -3 -4\n-2147483648 0 0 0\n2147483647 999 999 999\n$ffffffff 5 5 5\n"},
      {"long_run", "00000000000000000000000000000000001 1 2 3\n"},
      {"comment", "# a comment line\n1 2 3 4\n"},
      {"end_byte",
       "1 2 3 4\n\x1a"
       "5 6 7 8\n"},
      {"malformed", "1 2.5 3 4\n"},
  };
}

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  omba::writer::WriteFile(path.string(), bytes);
}

template <typename T>
void Put(Bytes& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
  }
}

// [u8 count][count x `words` random Words][the raster]: the control prefix of
// the raster_file fuzzer (12 seeks of one u32) and of the gdal_open fuzzer
// (windows of six u16).
template <typename Word>
Bytes ControlledSeed(const Raster& raster, uint32_t seed, int count, int words) {
  std::mt19937 random(seed);
  Bytes input;
  Put<uint8_t>(input, static_cast<uint8_t>(count));
  for (int i = 0; i < count * words; ++i) Put<Word>(input, static_cast<Word>(random()));
  input.insert(input.end(), raster.bytes.begin(), raster.bytes.end());
  return input;
}

// The remote_read fuzzer's: [u8 count][count x 6 u16][u8 settings][u16 n]
// [n answers][the raster], with three views, retries and the cache on, and
// one request in four answered wrong.
Bytes RemoteSeed(const Raster& raster, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes input;
  Put<uint8_t>(input, 3);
  for (int i = 0; i < 3 * 6; ++i) Put<uint16_t>(input, static_cast<uint16_t>(random()));
  Put<uint8_t>(input, 3 | 4);
  Put<uint16_t>(input, 32);
  for (int i = 0; i < 32; ++i)
    Put<uint8_t>(input, i % 4 == 3 ? static_cast<uint8_t>(4 + i % 5) : 0);
  input.insert(input.end(), raster.bytes.begin(), raster.bytes.end());
  return input;
}

// Bound mode 1 with raw 0 is the raster's own edge; offsets are sixteenths.
struct Request {
  std::string name;
  uint8_t bound_modes;
  int16_t offsets[4];
  uint8_t count_modes;
  uint32_t columns, rows;
  uint8_t flags;  // destination in bits 0-1, colour file in bit 2
};

Bytes GetImageSeed(const Request& r, const std::string& colours, const Raster& raster) {
  Bytes input;
  Put<uint8_t>(input, r.bound_modes);
  for (int16_t offset : r.offsets) Put<uint64_t>(input, static_cast<uint16_t>(offset));
  Put<uint8_t>(input, r.count_modes);
  Put<uint32_t>(input, r.columns);
  Put<uint32_t>(input, r.rows);
  Put<uint8_t>(input, r.flags);
  Put<uint16_t>(input, static_cast<uint16_t>(colours.size()));
  input.insert(input.end(), colours.begin(), colours.end());
  input.insert(input.end(), raster.bytes.begin(), raster.bytes.end());
  return input;
}

// [u16 columns - 1][u8 flags][u16 row offset][u8 failing read][u8 mode]
// [u16 a][u16 b][u16 c][u8 filler][deltas][rows]: see sampled_decode_fuzzer.cc.
struct Sampling {
  std::string name;
  int ncols;
  unsigned bits;
  bool noisy;  // random cells, else stretches of a few classes
  int rows;
  uint16_t offset;
  uint8_t mode;
  uint16_t a, b, c;
  uint8_t extra_flags = 0;  // bit 1: the file grows after a short read
  uint8_t fail = 0;
  Bytes tail = {};  // bytes after the rows, e.g. a malformed row
};

Bytes SampledDecodeSeed(const Sampling& s, uint32_t seed) {
  Bytes input;
  Put<uint16_t>(input, static_cast<uint16_t>(s.ncols - 1));
  Put<uint8_t>(input,
               static_cast<uint8_t>((s.bits == 16 ? 1 : 0) | s.extra_flags | ((s.rows - 1) << 2)));
  Put<uint16_t>(input, s.offset);
  Put<uint8_t>(input, s.fail);
  Put<uint8_t>(input, s.mode);
  Put<uint16_t>(input, s.a);
  Put<uint16_t>(input, s.b);
  Put<uint16_t>(input, s.c);
  Put<uint8_t>(input, 0x01);  // "01 01": stale bytes that look like runs
  std::mt19937 random(seed);
  if (s.mode == 3) {
    for (int i = 0; i < 1 + s.c % 1024; ++i) input.push_back(static_cast<uint8_t>(random() % 4));
  }
  // A tail stands for the last row.
  const int good_rows = s.rows - (s.tail.empty() ? 0 : 1);
  const Cells cells = MakeCells(good_rows, s.ncols, seed, s.noisy, s.bits);
  for (const auto& row : cells) omba::writer::AppendRow(row, s.bits, input);
  input.insert(input.end(), s.tail.begin(), s.tail.end());
  return input;
}

std::vector<Sampling> Samplings() {
  const Bytes past_end = omba::writer::RowBytes().Run(200, 1).Run(150, 2).Run(51, 3).bytes();
  return {
      {"range8", 300, 8, true, 2, 0, 0, 10, 0, 100},
      {"range16_windows", 2000, 16, true, 1, 3900, 0, 500, 0, 1200},
      {"strided8", 1000, 8, false, 3, 128, 1, 3, 6, 0},
      {"strided16", 600, 16, true, 2, 4095, 1, 0, 2, 0},
      {"repeated8", 255, 8, true, 2, 0, 2, 100, 3, 40},
      {"deltas8", 3000, 8, false, 1, 3000, 3, 0, 4, 700},
      {"deltas16", 500, 16, true, 2, 0, 3, 7, 1, 300},
      {"upsampled8", 40, 8, true, 4, 200, 4, 0, 0, 999},
      {"downsampled16", 2999, 16, true, 1, 4000, 4, 0, 0, 301},
      {"every8", 17, 8, true, 4, 0, 5, 0, 0, 0},
      {"every16_windows", 1500, 16, true, 2, 3500, 5, 0, 0, 0},
      {"every16_wide", 3000, 16, false, 1, 1000, 5, 0, 0, 0},
      {"every16_wide_noisy", 3000, 16, true, 1, 0, 5, 0, 0, 0},
      {"last8", 700, 8, false, 2, 0, 6, 0, 0, 30},
      {"one_column", 1, 8, false, 4, 0, 7, 0, 0, 3},
      {"single16", 800, 16, true, 1, 0, 7, 799, 0, 2},
      {"malformed_after", 400, 8, false, 3, 0, 0, 0, 0, 10, 0, 0, past_end},
      {"grows", 1200, 8, false, 4, 3000, 1, 0, 300, 0, 2},
      {"refill_fails", 2500, 16, true, 1, 3800, 4, 0, 0, 1000, 0, 2},
  };
}

std::vector<Request> Requests() {
  constexpr uint8_t kNearOwnEdges = 0x55, kCountsSmall = 0x05;
  return {
      {"native", kNearOwnEdges, {0, 0, 0, 0}, kCountsSmall, 1000, 60, 0},
      {"half", kNearOwnEdges, {0, 0, 0, 0}, kCountsSmall, 150, 20, 4},
      {"double", kNearOwnEdges, {0, 0, 0, 0}, kCountsSmall, 600, 80, 4},
      {"clipped", kNearOwnEdges, {-800, 160, 800, -160}, kCountsSmall, 100, 30, 4},
      {"counts_zero", kNearOwnEdges, {0, 0, 0, 0}, 0x0A, 2, 2, 4},
      {"mirrored", 0xFF, {0, 0, 0, 0}, kCountsSmall, 40, 10, 4},
      {"onto_source", kNearOwnEdges, {0, 0, 0, 0}, kCountsSmall, 10, 10, 1},
      {"onto_colours", kNearOwnEdges, {0, 0, 0, 0}, kCountsSmall, 10, 10, 7},
      {"no_extension", kNearOwnEdges, {8, -8, -8, 8}, kCountsSmall, 17, 9, 2},
      {"specials", 0xAA, {0, 1, 2, 3}, 0x00, 0x80000000u, 0xFFFFFFFFu, 0},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const char* target :
       {"raster_file", "colour_table", "get_image", "sampled_decode", "gdal_open", "remote_read"}) {
    std::filesystem::create_directories(root / target);
  }
  const std::vector<Raster> rasters = Rasters();
  uint32_t seed = 1;
  for (const Raster& raster : rasters) {
    Write(root / "raster_file" / raster.name, ControlledSeed<uint32_t>(raster, seed, 12, 1));
    Write(root / "gdal_open" / raster.name, ControlledSeed<uint16_t>(raster, seed, 6, 6));
    Write(root / "remote_read" / raster.name, RemoteSeed(raster, seed));
    ++seed;
  }
  for (const auto& [name, text] : ColourFiles()) {
    Write(root / "colour_table" / name, Bytes(text.begin(), text.end()));
  }
  const std::string colours = ColourFiles()[0].second;
  for (const Request& request : Requests()) {
    for (const Raster& raster : {rasters[1], rasters[4], rasters[5], rasters[7]}) {
      Write(root / "get_image" / (request.name + "_" + raster.name),
            GetImageSeed(request, colours, raster));
    }
  }
  for (const Sampling& sampling : Samplings()) {
    Write(root / "sampled_decode" / sampling.name, SampledDecodeSeed(sampling, seed++));
  }
  std::printf("seeds written under %s\n", root.string().c_str());
  return 0;
}
