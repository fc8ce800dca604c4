/*
 * Wraps the platform's Env and its files so that one chosen operation can be made to fail. An
 * operation first goes through FaultEnv::Strikes, which counts and logs it and says whether the
 * armed fault hits; if not, the call passes on to the wrapped object. Opened files keep a raw
 * pointer to the FaultEnv and share its counts and log, so it must outlive them. FailAt clears
 * that record, so it is called before the operations to be counted.
 */
#include "support/fault_env.h"

#include <utility>

namespace omba::testing {

const char* FileOpName(FileOp op) {
  // Indexed by the enum's value, so the names must stand in the order of FileOp; a new kind needs
  // its name here and a larger kFileOpKinds.
  static constexpr const char* kNames[kFileOpKinds] = {
      "Open",     "Read",   "Write",  "Size",     "Close",           "FullPath",
      "Identify", "Rename", "Remove", "Truncate", "IdentifyOpenFile"};
  return kNames[static_cast<int>(op)];
}

// The file objects hand every operation to the platform's, after asking the
// Env whether the fault strikes it. A file released without Close counts a
// close too, as the OS sees one.
template <typename Interface>
class FaultEnv::FaultyFile : public Interface {
 public:
  FaultyFile(FaultEnv* env, std::unique_ptr<Interface> base, std::string path, OpenMode mode)
      : env_(env), base_(std::move(base)), path_(std::move(path)), mode_(mode) {}
  ~FaultyFile() override {
    // After an explicit Close base_ is null, so the close is not counted twice. A fault that
    // strikes here sets fired(), but its status is dropped.
    if (base_) (void)Close();
  }

  Status Close() override {
    if (!base_) return Status::Ok();
    // As on Linux, a close that reports an error has released the descriptor.
    const bool strikes = Strikes(FileOp::kClose);
    // The real file is closed even when the fault strikes, so no descriptor leaks. base_ is null
    // from here on, so no read, write or size call may follow.
    Status s = base_->Close();
    base_.reset();
    return strikes ? Injected() : s;
  }

  // Asked of the open file; a fault leaves it not identified.
  std::unique_ptr<FileIdentity> Identify() override {
    if (Strikes(FileOp::kIdentifyOpenFile)) return nullptr;
    return base_->Identify();
  }

 protected:
  bool Strikes(FileOp op) { return env_->Strikes(op, path_, mode_); }
  // The injected failure, naming the file as the platform's does.
  Status Injected() const { return env_->Injected().WithPath(path_); }
  // A transfer of n bytes through `transfer(n)`: failed or cut to half when
  // the fault strikes.
  template <typename Move>
  Status Transfer(FileOp op, int32_t n, Move&& transfer) {
    // A struck kOsError never reaches the real file, so the caller's count is left unset. kShort
    // does a real transfer of n / 2 bytes, 3 for 7 and 0 for 1, and returns that transfer's own
    // status.
    if (!Strikes(op)) return transfer(n);
    if (env_->fault_ == Fault::kOsError) return Injected();
    return transfer(n / 2);
  }

  FaultEnv* env_;
  std::unique_ptr<Interface> base_;

 private:
  std::string path_;
  OpenMode mode_;
};

class FaultEnv::FaultyReadFile final : public FaultyFile<RandomAccessFile> {
 public:
  using FaultyFile::FaultyFile;
  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    return Transfer(FileOp::kRead, n, [&](int32_t m) { return base_->Read(offset, m, dst, got); });
  }
  Status Size(int64_t* size) override {
    if (Strikes(FileOp::kSize)) return Injected();
    return base_->Size(size);
  }
  // Reads come together as they do through the platform's file.
  int64_t BytesPerCall() const override { return base_->BytesPerCall(); }
};

class FaultEnv::FaultyWriteFile final : public FaultyFile<WritableFile> {
 public:
  using FaultyFile::FaultyFile;
  Status Write(const void* src, int32_t n, int32_t* put) override {
    return Transfer(FileOp::kWrite, n, [&](int32_t m) { return base_->Write(src, m, put); });
  }
  // Counted as kWrite together with Write: one of each makes the second the 2nd write.
  Status WriteAt(int64_t offset, const void* src, int32_t n, int32_t* put) override {
    return Transfer(FileOp::kWrite, n,
                    [&](int32_t m) { return base_->WriteAt(offset, src, m, put); });
  }
  Status Truncate() override {
    if (Strikes(FileOp::kTruncate)) return Injected();
    return base_->Truncate();
  }
};

FaultEnv::FaultEnv() : base_(Env::Default()) {}

void FaultEnv::FailAt(FileOp op, int nth, Fault fault, int os_error) {
  // Counting restarts here, so `nth` leaves out earlier operations, though files already open go
  // on being counted.
  counts_.fill(0);
  op_ = op;
  nth_ = nth;
  fault_ = fault;
  os_error_ = os_error;
  fired_ = false;
  log_.clear();
}

void FaultEnv::Reset() { FailAt(FileOp::kOpen, 0); }

bool FaultEnv::Strikes(FileOp op, const std::string& path, OpenMode mode) {
  const int n = ++counts_[static_cast<int>(op)];
  log_.push_back({op, n, path, mode});
  // Counts start at 1 and only grow until the next FailAt, so a fault strikes once: with nth_ 2,
  // the third operation of that kind succeeds again.
  if (nth_ == 0 || op != op_ || n != nth_) return false;
  fired_ = true;
  return true;
}

Status FaultEnv::NewRandomAccessFile(const std::string& path, OpenMode mode,
                                     std::unique_ptr<RandomAccessFile>* file) {
  // Asked before the real open, so a struck open creates nothing on disk and leaves *file as it
  // was. Opens for reading and for writing share one count.
  if (Strikes(FileOp::kOpen, path, mode)) {
    return Status::CannotOpen("injected fault", os_error_).WithPath(path);
  }
  std::unique_ptr<RandomAccessFile> base;
  Status s = base_->NewRandomAccessFile(path, mode, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultyReadFile>(this, std::move(base), path, mode);
  return s;
}

Status FaultEnv::NewWritableFile(const std::string& path, OpenMode mode,
                                 std::unique_ptr<WritableFile>* file) {
  if (Strikes(FileOp::kOpen, path, mode)) {
    return Status::CannotOpen("injected fault", os_error_).WithPath(path);
  }
  std::unique_ptr<WritableFile> base;
  Status s = base_->NewWritableFile(path, mode, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultyWriteFile>(this, std::move(base), path, mode);
  return s;
}

bool FaultEnv::FullPath(const std::string& name, std::string* full) {
  if (Strikes(FileOp::kFullPath, name, OpenMode::kReadRaster)) return false;
  return base_->FullPath(name, full);
}

std::unique_ptr<FileIdentity> FaultEnv::IdentifyFile(const std::string& path) {
  if (Strikes(FileOp::kIdentify, path, OpenMode::kReadRaster)) return nullptr;
  return base_->IdentifyFile(path);
}

Status FaultEnv::RenameFile(const std::string& from, const std::string& to) {
  // Logged under the new name; the mode only fills the log entry, as no file is opened.
  if (Strikes(FileOp::kRename, to, OpenMode::kCreateBinary)) return Injected();
  return base_->RenameFile(from, to);
}

Status FaultEnv::RemoveFile(const std::string& path) {
  if (Strikes(FileOp::kRemove, path, OpenMode::kCreateBinary)) return Injected();
  return base_->RemoveFile(path);
}

}  // namespace omba::testing
