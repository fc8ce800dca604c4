// An 8-bit RGBA PNG written row by row through libspng: only the row being
// added is held, so a picture of any size takes the memory of one row.
#ifndef OMBA_TOOLS_OMBA_PNG_FILE_H_
#define OMBA_TOOLS_OMBA_PNG_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>

struct spng_ctx;

namespace omba::cli {

class PngFile {
 public:
  PngFile() = default;
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;
  // Closes the file; one not finished stays, incomplete, for the caller to remove.
  ~PngFile();

  // Each returns false with the reason in error() once anything failed.
  bool Create(const std::string& path, uint32_t width, uint32_t height);
  // REQUIRES: `rgba` holds width * 4 bytes; at most height rows.
  bool AddRow(const uint8_t* rgba);
  // After the last row: the file complete, flushed and closed.
  bool Finish();
  const std::string& error() const { return error_; }

 private:
  bool Failed(const std::string& why);
  bool Check(int spng_result, const char* step);

  std::string path_;
  std::FILE* file_ = nullptr;
  spng_ctx* ctx_ = nullptr;
  size_t row_bytes_ = 0;
  uint32_t rows_left_ = 0;
  std::string error_;
};

}  // namespace omba::cli

#endif  // OMBA_TOOLS_OMBA_PNG_FILE_H_
