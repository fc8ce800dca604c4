// The two output file objects. A TextOutFile collects text in a 4354-byte
// buffer that reaches the file in whole blocks and at close; a BinaryOutFile
// has no buffer: each WriteBinary is exactly one OS write.
#ifndef OMBALIB_HOSTAPI_OUTPUT_FILES_H_
#define OMBALIB_HOSTAPI_OUTPUT_FILES_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "hostapi/file_table.h"

namespace omba {

class InputGuard;

inline constexpr int32_t kTextBufferSize = 4354;

class TextOutFile final : public FileObject {
 public:
  TextOutFile() = default;
  ~TextOutFile() override;
  bool Close() override;

 private:
  friend bool CreateTextFile(TextOutFile& text, const InputGuard* inputs);
  friend void WriteText(TextOutFile& text, std::string_view characters);
  friend bool CloseTextFile(TextOutFile& text);
  void Flush();

  std::unique_ptr<WritableFile> file_;
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t pending_ = 0;  // characters waiting in the buffer
};

class BinaryOutFile final : public FileObject {
 public:
  BinaryOutFile() = default;
  ~BinaryOutFile() override;
  bool Close() override;
  // The open file, for a writer that reports its own failures (nullptr
  // before CreateBinaryFile and after the close).
  WritableFile* file() const { return file_.get(); }

 private:
  friend bool CreateBinaryFile(BinaryOutFile& binary, const InputGuard* inputs);
  friend bool WriteBinaryUnreported(BinaryOutFile& binary, const void* bytes, int32_t count);
  friend bool CloseBinaryFile(BinaryOutFile& binary);

  std::unique_ptr<WritableFile> file_;
};

// Creates the file under the object's name made a full path. False when
// GuardRewrite refuses (311, nothing closed), when the file it would replace
// is one of `inputs` (311, nothing closed), when the OS refuses (310, all
// closed), or when the table is full (302).
bool CreateTextFile(TextOutFile& text, const InputGuard* inputs = nullptr);
void WriteText(TextOutFile& text, std::string_view characters);
void WriteInteger(TextOutFile& text, int32_t value, int width);
void WriteFixed(TextOutFile& text, double value, int width, int decimals);
// Carriage return, line feed.
void WriteLineEnd(TextOutFile& text);
bool CloseTextFile(TextOutFile& text);

// As CreateTextFile, but an OS refusal is not recorded and closes nothing.
bool CreateBinaryFile(BinaryOutFile& binary, const InputGuard* inputs = nullptr);
// False after a short write: records 330 and closes all, this file included.
bool WriteBinary(BinaryOutFile& binary, const void* bytes, int32_t count);
// WriteBinary for a caller that must first stop work still reading the
// files a failure closes: a short write only returns false, and
// ReportShortWrite then records it and closes everything, as WriteBinary
// would have.
bool WriteBinaryUnreported(BinaryOutFile& binary, const void* bytes, int32_t count);
void ReportShortWrite(BinaryOutFile& binary);
bool CloseBinaryFile(BinaryOutFile& binary);

}  // namespace omba

#endif  // OMBALIB_HOSTAPI_OUTPUT_FILES_H_
