// `omba preview`, run as a user runs it; its PNGs are decoded with libspng
// and judged pixel by pixel against the raster's cells, its colour file and
// the extraction of the same size. Reported skipped when the tool was built
// without libspng (and so without preview).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "format/colour_grammar.h"
#include "support/raster_fixtures.h"
#include "support/test_support.h"
#include "support/tool_process.h"
#include "writer/omba_writer.h"

#ifdef OMBA_HAVE_PREVIEW
#include <spng.h>
#endif

namespace omba::testing {
namespace {

using ::testing::HasSubstr;
using Rgba = std::array<int, 4>;

constexpr Rgba kTransparent = {0, 0, 0, 0};
constexpr Rgba kBlack = {0, 0, 0, 255};
constexpr Rgba kWhite = {255, 255, 255, 255};
constexpr Rgba kLowland = {0, 97, 71, 255};  // the terrain ramp at MinValue

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  Rgba At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

class OmbaPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef OMBA_HAVE_PREVIEW
    GTEST_SKIP() << "omba was built without libspng: no preview";
#endif
  }
  Outcome Omba(const std::string& arguments) { return RunTool(OMBA_TOOL, arguments); }

  ScratchDir scratch_;
};

// The picture as an 8-bit RGBA PNG holds it; fails the test otherwise.
Image Decode(const std::string& path) {
  Image image;
#ifdef OMBA_HAVE_PREVIEW
  const Bytes png = ReadFile(path);
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  size_t size = 0;
  EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
  EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0) << path;
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  EXPECT_EQ(ihdr.bit_depth, 8);
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
    image.rgba.resize(size);
    EXPECT_EQ(spng_decode_image(ctx, image.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    image.width = ihdr.width;
    image.height = ihdr.height;
  }
  spng_ctx_free(ctx);
#else
  (void)path;
#endif
  return image;
}

// An nrows x ncols raster numbered r * ncols + c: 0 is its excluded value,
// no-data as it lies below MinValue 1.
writer::Header Numbered(int nrows, int ncols, unsigned bits, Cells* cells) {
  writer::Header h = writer::GridHeader(nrows, ncols, bits);
  *cells = MakeCells(nrows, ncols, [ncols](int r, int c) { return uint16_t(r * ncols + c); });
  h.min_value = 1;
  h.max_value = static_cast<uint16_t>(nrows * ncols - 1);
  h.excluded_value = 0;
  return h;
}

// Value v coloured 4 v, 999 - 4 v, 500 on the colour file's scale, a colour
// of its own; value 7 has none.
std::string ColourFile(int values) {
  std::string text;
  for (int v = 1; v < values; ++v) {
    if (v == 7) continue;
    text += std::to_string(v) + " " + std::to_string(4 * v) + " " + std::to_string(999 - 4 * v) +
            " 500\r\n";
  }
  return text;
}

Rgba ColourOf(uint16_t v) {
  if (v == 0) return kTransparent;
  if (v == 7) return kBlack;
  return {ScaleComponent(4 * v), ScaleComponent(999 - 4 * v), ScaleComponent(500), 255};
}

// The picture is the extraction of its size, coloured: never wider than the
// raster, as high as keeps the rows to the columns, at least 1 pixel.
TEST_F(OmbaPreviewTest, PicturesTheExtractionOfItsSizeInTheColourFilesColours) {
  struct Case {
    int rows, columns, width;
    uint32_t picture_width, picture_height;
  };
  const Case cases[] = {
      {4, 5, 1024, 5, 4},  // the default, cut to the raster's width
      {4, 5, 3, 3, 2},     // 2.4 rows
      {12, 19, 7, 7, 4},
      {1, 5, 2, 2, 1},  // 0.4 rows: still one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + " at width " +
                 std::to_string(c.width));
    Cells cells;
    WriteRaster("r.OMB", Numbered(c.rows, c.columns, 8, &cells), cells, true);
    WriteTextFile("r.clr", ColourFile(c.rows * c.columns));
    const Outcome o = Omba("preview r.OMB r.png --width " + std::to_string(c.width));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("colours of " + scratch_.Full("r.clr")));
    const Image image = Decode("r.png");
    ASSERT_EQ(image.width, c.picture_width);
    ASSERT_EQ(image.height, c.picture_height);
    ASSERT_EQ(Omba("extract r.OMB cells.bil --size " + std::to_string(c.picture_width) + " " +
                   std::to_string(c.picture_height))
                  .status,
              0);
    const Bytes sampled = ReadFile("cells.bil");
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        EXPECT_EQ(image.At(x, y), ColourOf(sampled[y * image.width + x])) << x << ", " << y;
      }
    }
  }
}

// Without a colour file, or with --ramp, a ramp from MinValue to MaxValue:
// grey for 8-bit cells, terrain for 16-bit ones, each end its colour.
TEST_F(OmbaPreviewTest, RampsRunFromMinValueToMaxValue) {
  struct Case {
    unsigned bits;
    const char* option;
    Rgba low, high;
  };
  const Case cases[] = {
      {8, "", kBlack, kWhite},
      {16, "", kLowland, kWhite},
      {8, "--ramp terrain", kLowland, kWhite},
      {16, "--ramp grey", kBlack, kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "-bit " + c.option);
    // MinValue in the middle, MaxValue at the end; 16-bit values both bytes apart.
    writer::Header h = writer::GridHeader(2, 3, c.bits);
    const uint16_t min = c.bits == 16 ? 300 : 10, max = c.bits == 16 ? 65000 : 200;
    h.min_value = min;
    h.max_value = max;
    h.excluded_value = 0;
    WriteRaster("r.OMB", h, {{0, min, 5}, {max, min, max}}, false);
    std::filesystem::remove("r.clr");
    if (*c.option != '\0') WriteTextFile("r.clr", "10 999 0 0\r\n300 999 0 0\r\n");
    const Outcome o = Omba(std::string("preview r.OMB r.png ") + c.option);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("ramp over " + std::to_string(min) + ".." + std::to_string(max)));
    const Image image = Decode("r.png");
    ASSERT_EQ(image.width, 3u);
    EXPECT_EQ(image.At(0, 0), kTransparent);
    EXPECT_EQ(image.At(1, 0), c.low);
    EXPECT_EQ(image.At(2, 0), c.low);  // below MinValue: the low end
    EXPECT_EQ(image.At(0, 1), c.high);
    EXPECT_EQ(image.At(2, 1), c.high);
  }
}

// A refused or failed preview writes nothing and leaves an old picture as
// it was; a command not understood exits 2, a failure 1, in one sentence.
TEST_F(OmbaPreviewTest, RefusalsAndFailuresLeaveNothingBehind) {
  Cells cells;
  WriteRaster("r.OMB", Numbered(4, 5, 8, &cells), cells, true);
  Bytes truncated = ReadFile("r.OMB");
  truncated.resize(128 + 3);  // the rows end inside the first
  WriteFile("cut.OMB", truncated);
  WriteTextFile("old.png", "an old picture");
  std::filesystem::create_directory("folder.png");
  const auto files = [] {
    std::vector<std::string> names = testing::FolderListing();
    std::erase_if(names, [](const std::string& name) {
      return name == "stdout.txt" || name == "stderr.txt";
    });
    return names;
  };
  const std::vector<std::string> before = files();
  struct Case {
    const char* arguments;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"preview r.OMB old.png --width 0", 2, "the width 0 is refused"},
      {"preview r.OMB old.png --width -3", 2, "the width -3 is refused"},
      {"preview r.OMB old.png --width many", 2, "--width"},
      {"preview r.OMB old.png --ramp rainbow", 2, "--ramp"},
      {"preview r.OMB", 2, "OUT is required"},
      {"preview missing.OMB old.png", 1, "cannot open"},
      {"preview cut.OMB old.png", 1, "is truncated: it ends inside row 1"},
      {"preview r.OMB folder.png", 1, "is a folder"},
      {"preview r.OMB r.OMB", 1, "would replace the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Omba(c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.err, HasSubstr(c.err));
    if (c.status == 1) {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(ReadText("old.png"), "an old picture");
  }
  ASSERT_EQ(Omba("preview r.OMB old.png").status, 0);
  EXPECT_EQ(Decode("old.png").width, 5u);
}

}  // namespace
}  // namespace omba::testing
