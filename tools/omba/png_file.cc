/*
 * Streams a picture into a file it owns: Create opens the file and starts the encoder, AddRow then
 * takes the rows from the top down, and Finish closes the file. Failures pass through Failed,
 * which records the reason in error_, and AddRow and Finish refuse to go on once that is set.
 * rows_left_ ties the calls together, so a picture with too many or too few rows is reported as a
 * failure.
 */
#include "png_file.h"

#include <spng.h>

#include <cerrno>
#include <cstring>

namespace omba::cli {

PngFile::~PngFile() {
  if (ctx_ != nullptr) spng_ctx_free(ctx_);
  if (file_ != nullptr) std::fclose(file_);
}

// The first reason is kept, since later failures tend to follow from it. The result is false so
// that callers can return the call itself.
bool PngFile::Failed(const std::string& why) {
  if (error_.empty()) error_ = path_ + ": " + why;
  return false;
}

// libspng tells a failed write of the file as SPNG_IO_ERROR; the stream's
// errno says why.
bool PngFile::Check(int spng_result, const char* step) {
  if (spng_result == 0 || spng_result == SPNG_EOI) return true;
  if (spng_result == SPNG_IO_ERROR && file_ != nullptr && std::ferror(file_)) {
    return Failed(std::string("cannot be written (") + std::strerror(errno) + ")");
  }
  return Failed(std::string(step) + ": " + spng_strerror(spng_result));
}

bool PngFile::Create(const std::string& path, uint32_t width, uint32_t height) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr)
    return Failed(std::string("cannot be created (") + std::strerror(errno) + ")");
  ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx_ == nullptr) return Failed("no memory for the PNG encoder");
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  row_bytes_ = size_t{width} * 4;
  rows_left_ = height;
  // The file and header must be set before encoding starts. No pixels are passed here: progressive
  // mode takes them row by row, and the finalize flag ends the PNG with the last row.
  return Check(spng_set_png_file(ctx_, file_), "the PNG's file") &&
         Check(spng_set_ihdr(ctx_, &ihdr), "the PNG's header") &&
         Check(spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG,
                                 SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
               "the PNG's start");
}

bool PngFile::AddRow(const uint8_t* rgba) {
  if (!error_.empty()) return false;
  if (rows_left_ == 0) return Failed("more rows than the picture has");
  --rows_left_;
  return Check(spng_encode_row(ctx_, rgba, row_bytes_), "a row of the PNG");
}

bool PngFile::Finish() {
  if (!error_.empty()) return false;
  if (rows_left_ != 0) return Failed("finished before its last row");
  // The last row finalised the stream; what remains is libspng's buffer and
  // the file's own.
  spng_ctx_free(ctx_);
  ctx_ = nullptr;
  std::FILE* file = file_;
  file_ = nullptr;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  // fclose may overwrite errno, so the reason for a failed flush is saved first.
  const int saved = errno;
  if (std::fclose(file) != 0 || !flushed) {
    return Failed(std::string("cannot be written (") + std::strerror(flushed ? errno : saved) +
                  ")");
  }
  return true;
}

}  // namespace omba::cli
