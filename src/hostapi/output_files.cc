#include "hostapi/output_files.h"

#include <algorithm>
#include <cstring>

#include "format/text_forms.h"
#include "hostapi/file_io.h"
#include "hostapi/input_guard.h"
#include "port/scope_exit.h"

namespace omba {
namespace {

// Registers a freshly created object; when the table refuses it, its file is
// closed again (and its buffers released by the caller's clean-up).
bool RegisterCreated(FileObject* object, std::unique_ptr<WritableFile>& file) {
  if (RegisterOpenFile(object)) return true;
  file.reset();
  return false;
}

// Opens an output under its full name. With `inputs` it is first made as a
// new file, which cannot be one of them, so that no lookup comes before the
// create. Where a file has the name, that file is opened where it is, told
// apart from the inputs through the open file (*refused, 311 recorded), and
// emptied: one open, as a create that replaced it would be. Where it cannot
// be opened or emptied so, it is checked by its name and replaced by a
// create, which fails or succeeds as it always has.
std::unique_ptr<WritableFile> CreateOutput(const Name& name, OpenMode mode,
                                           const InputGuard* inputs, bool* refused) {
  *refused = false;
  if (inputs != nullptr) {
    const bool text = mode == OpenMode::kCreateText;
    std::unique_ptr<WritableFile> file =
        CreateNamed(name, text ? OpenMode::kCreateNewText : OpenMode::kCreateNewBinary);
    if (file) return file;
    file = CreateNamed(name, text ? OpenMode::kOverwriteText : OpenMode::kOverwriteBinary);
    if (file) {
      *refused = inputs->RefusesOpened(name, *file);
      if (*refused) return nullptr;
      if (file->Truncate().ok()) return file;
      file.reset();
    }
    *refused = inputs->RefusesExisting(name);
    if (*refused) return nullptr;
  }
  return CreateNamed(name, mode);
}

}  // namespace

TextOutFile::~TextOutFile() = default;

bool TextOutFile::Close() { return CloseTextFile(*this); }

bool CreateTextFile(TextOutFile& text, const InputGuard* inputs) {
  if (GuardRewrite(&text, "")) return false;
  bool refused = false;
  text.file_ = CreateOutput(text.name, OpenMode::kCreateText, inputs, &refused);
  if (refused) return false;
  if (!text.file_) {
    ReportFailure(kErrorCreate, "Unable to create ", text.name, "");
    return false;
  }
  ScopeExit close_on_failure([&text] {
    text.file_.reset();
    text.buffer_.reset();
  });
  text.buffer_ = std::make_unique<uint8_t[]>(kTextBufferSize);
  text.pending_ = 0;
  text.mode = 1;
  if (!RegisterCreated(&text, text.file_)) return false;
  close_on_failure.Dismiss();
  return true;
}

void TextOutFile::Flush() {
  if (pending_ == 0) return;
  const int32_t count = pending_;
  // Cleared before the write, so that after a failed one a second Flush finds nothing pending and
  // does not send the same bytes again.
  pending_ = 0;
  if (CheckedWrite(file_.get(), buffer_.get(), count) < count) throw IoError(kIoShortTextWrite);
}

void WriteText(TextOutFile& text, std::string_view characters) {
  // The buffer exists only between a successful create and the close, so it stands for "open"
  // here.
  if (!text.buffer_) throw IoError(kIoFileNotOpen);
  // Text longer than the free room is split: with 4350 characters pending and 10 to add, 4 fill
  // the buffer, Flush empties it, and the other 6 start the next block.
  while (!characters.empty()) {
    const size_t room = static_cast<size_t>(kTextBufferSize - text.pending_);
    const size_t n = std::min(room, characters.size());
    std::memcpy(text.buffer_.get() + text.pending_, characters.data(), n);
    text.pending_ += static_cast<int32_t>(n);
    characters.remove_prefix(n);
    if (text.pending_ == kTextBufferSize) text.Flush();
  }
}

void WriteInteger(TextOutFile& text, int32_t value, int width) {
  WriteText(text, FormatInteger(value, width));
}

void WriteFixed(TextOutFile& text, double value, int width, int decimals) {
  WriteText(text, FormatFixed(value, width, decimals));
}

void WriteLineEnd(TextOutFile& text) { WriteText(text, "\r\n"); }

bool CloseTextFile(TextOutFile& text) {
  // Leaves the table and releases the buffer even when the last write fails.
  ScopeExit release([&text] {
    UnregisterOpenFile(&text);
    text.buffer_.reset();
    text.file_.reset();
  });
  // A throw here skips CheckedClose; release then destroys the file object instead.
  text.Flush();
  CheckedClose(text.file_);
  return true;
}

BinaryOutFile::~BinaryOutFile() = default;

bool BinaryOutFile::Close() { return CloseBinaryFile(*this); }

bool CreateBinaryFile(BinaryOutFile& binary, const InputGuard* inputs) {
  if (GuardRewrite(&binary, "")) return false;
  bool refused = false;
  binary.file_ = CreateOutput(binary.name, OpenMode::kCreateBinary, inputs, &refused);
  if (!binary.file_) return false;
  binary.mode = 1;
  return RegisterCreated(&binary, binary.file_);
}

bool WriteBinary(BinaryOutFile& binary, const void* bytes, int32_t count) {
  if (WriteBinaryUnreported(binary, bytes, count)) return true;
  ReportShortWrite(binary);
  return false;
}

bool WriteBinaryUnreported(BinaryOutFile& binary, const void* bytes, int32_t count) {
  // A count of zero or less succeeds without touching the file.
  return count <= 0 || CheckedWrite(binary.file_.get(), bytes, count) == count;
}

void ReportShortWrite(BinaryOutFile& binary) {
  ReportFailure(kErrorWrite, "Unable to write to ", binary.name, ". Disk full?");
}

bool CloseBinaryFile(BinaryOutFile& binary) {
  ScopeExit leave_table([&binary] { UnregisterOpenFile(&binary); });
  CheckedClose(binary.file_);
  return true;
}

}  // namespace omba
