// The outcome of an operation of the reading core: ok, or a failure with one
// code from a closed set (its kind), the file it concerns, the operating
// system's error number where the OS reported it, and one sentence that says
// what failed and why, naming the file. The edges word what the user sees
// from the kind, the path and the OS error (the host interface its records,
// the driver CPLError, the tool one line); nothing parses the sentence back.
#ifndef OMBALIB_PORT_STATUS_H_
#define OMBALIB_PORT_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace omba {

class Status {
 public:
  enum class Code {
    kOk,
    kCannotOpen,   // the OS refused to open or create the file
    kNotServed,    // not a raster this reader serves (header, size, cell width)
    kCorrupt,      // a row that does not decode, a row outside the raster
    kIoError,      // the OS reported a failure reading, writing or closing
    kShortWrite,   // the OS took fewer bytes than written (a full disk)
    kInvalid,      // a request the core cannot carry out as asked
    kOutOfMemory,  // the heap could not hold what the work needed
  };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status CannotOpen(std::string message, int os_error = 0) {
    return Status(Code::kCannotOpen, std::move(message), os_error);
  }
  static Status NotServed(std::string message) {
    return Status(Code::kNotServed, std::move(message));
  }
  static Status Corrupt(std::string message) { return Status(Code::kCorrupt, std::move(message)); }
  static Status IoError(std::string message, int os_error) {
    return Status(Code::kIoError, std::move(message), os_error);
  }
  static Status ShortWrite(std::string message) {
    return Status(Code::kShortWrite, std::move(message));
  }
  static Status Invalid(std::string message) { return Status(Code::kInvalid, std::move(message)); }
  static Status OutOfMemory(std::string message) {
    return Status(Code::kOutOfMemory, std::move(message));
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // The OS's error number, 0 when the failure is not the OS's.
  int os_error() const { return os_error_; }
  const std::string& message() const { return message_; }
  // The file the failure concerns as the core named it, "" when none.
  const std::string& path() const { return path_; }

  // This failure, concerning the file at `path`.
  Status WithPath(std::string path) && {
    path_ = std::move(path);
    return std::move(*this);
  }

 private:
  Status(Code code, std::string message, int os_error = 0)
      : code_(code), os_error_(os_error), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  int os_error_ = 0;
  std::string message_;
  std::string path_;
};

}  // namespace omba

#endif  // OMBALIB_PORT_STATUS_H_
