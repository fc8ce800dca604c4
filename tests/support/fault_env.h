// A test Env over the platform's own: it counts the file operations of each
// kind, remembers what each open was for, and can make the Nth operation of
// one kind fail as the OS would (an open or a path expansion refused, any
// other operation failing with an OS error code) or make the Nth read or
// write come up short. Installed for the length of a scope with
// ScopedTestEnv.
#ifndef OMBALIB_TESTS_SUPPORT_FAULT_ENV_H_
#define OMBALIB_TESTS_SUPPORT_FAULT_ENV_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/host_env.h"
#include "port/env.h"

namespace omba::testing {

// kIdentify is a file identified by its name (a lookup), kIdentifyOpenFile
// one asked of a file open already.
enum class FileOp {
  kOpen,
  kRead,
  kWrite,
  kSize,
  kClose,
  kFullPath,
  kIdentify,
  kRename,
  kRemove,
  kTruncate,
  kIdentifyOpenFile,
};
inline constexpr int kFileOpKinds = 11;
const char* FileOpName(FileOp op);

enum class Fault {
  kOsError,  // open and path expansion refused, a file not identified; others report the error code
  kShort,    // reads and writes only: half the bytes asked for are transferred
};

class FaultEnv final : public Env {
 public:
  // One operation as it happened; `path` is the name expanded, or the path
  // the file was opened under.
  struct Operation {
    FileOp op;
    int nth;  // among the operations of its kind, from 1
    std::string path;
    OpenMode mode;
  };

  FaultEnv();

  // Arms one fault: the `nth` (from 1) operation of kind `op` from now on.
  void FailAt(FileOp op, int nth, Fault fault = Fault::kOsError, int os_error = kDefaultError);
  // Sets every count to 0, empties the log and disarms.
  void Reset();

  int count(FileOp op) const { return counts_[static_cast<int>(op)]; }
  // Every operation since the last FailAt or Reset, in order.
  const std::vector<Operation>& log() const { return log_; }
  // Whether the armed fault has struck.
  bool fired() const { return fired_; }

  Status NewRandomAccessFile(const std::string& path, OpenMode mode,
                             std::unique_ptr<RandomAccessFile>* file) override;
  Status NewWritableFile(const std::string& path, OpenMode mode,
                         std::unique_ptr<WritableFile>* file) override;
  bool FullPath(const std::string& name, std::string* full) override;
  std::unique_ptr<FileIdentity> IdentifyFile(const std::string& path) override;
  Status RenameFile(const std::string& from, const std::string& to) override;
  Status RemoveFile(const std::string& path) override;

  static constexpr int kDefaultError = 5;  // EIO

 private:
  template <typename Interface>
  class FaultyFile;
  class FaultyReadFile;
  class FaultyWriteFile;

  // Counts the operation of a file opened as `opened` (or, for an open or an
  // expansion, of `path` and `mode`); true when the armed fault strikes it.
  bool Strikes(FileOp op, const std::string& path, OpenMode mode);
  Status Injected() const { return Status::IoError("injected fault", os_error_); }

  Env* base_;
  std::array<int, kFileOpKinds> counts_{};
  FileOp op_ = FileOp::kOpen;
  int nth_ = 0;  // 0: disarmed
  Fault fault_ = Fault::kOsError;
  int os_error_ = kDefaultError;
  bool fired_ = false;
  std::vector<Operation> log_;
};

// Installs an Env for the length of a scope, then the platform's again.
class ScopedTestEnv {
 public:
  explicit ScopedTestEnv(Env* env) { SetEnvForTesting(env); }
  ~ScopedTestEnv() { SetEnvForTesting(nullptr); }
  ScopedTestEnv(const ScopedTestEnv&) = delete;
  ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;
};

}  // namespace omba::testing

#endif  // OMBALIB_TESTS_SUPPORT_FAULT_ENV_H_
