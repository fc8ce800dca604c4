#include "support/fault_env.h"

#include <utility>

namespace omba::testing {

const char* FileOpName(FileOp op) {
  static constexpr const char* kNames[kFileOpKinds] = {"Open",  "Read",     "Write",   "Size",
                                                       "Close", "FullPath", "SameFile"};
  return kNames[static_cast<int>(op)];
}

// The file objects hand every operation to the platform's, after asking the
// Env whether the fault strikes it. A file released without Close counts a
// close too, as the OS sees one.
class FaultEnv::FaultyReadFile final : public RandomAccessFile {
 public:
  FaultyReadFile(FaultEnv* env, std::unique_ptr<RandomAccessFile> base, std::string path,
                 OpenMode mode)
      : env_(env), base_(std::move(base)), path_(std::move(path)), mode_(mode) {}
  ~FaultyReadFile() override {
    if (base_) (void)Close();
  }

  Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    if (env_->Strikes(FileOp::kRead, path_, mode_)) {
      if (env_->fault_ == Fault::kOsError) return env_->Injected();
      return base_->Read(offset, n / 2, dst, got);
    }
    return base_->Read(offset, n, dst, got);
  }
  Status Size(int64_t* size) override {
    if (env_->Strikes(FileOp::kSize, path_, mode_)) return env_->Injected();
    return base_->Size(size);
  }
  Status Close() override {
    if (!base_) return Status::Ok();
    // As on Linux, a close that reports an error has released the descriptor.
    const bool strikes = env_->Strikes(FileOp::kClose, path_, mode_);
    Status s = base_->Close();
    base_.reset();
    return strikes ? env_->Injected() : s;
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<RandomAccessFile> base_;
  std::string path_;
  OpenMode mode_;
};

class FaultEnv::FaultyWriteFile final : public WritableFile {
 public:
  FaultyWriteFile(FaultEnv* env, std::unique_ptr<WritableFile> base, std::string path,
                  OpenMode mode)
      : env_(env), base_(std::move(base)), path_(std::move(path)), mode_(mode) {}
  ~FaultyWriteFile() override {
    if (base_) (void)Close();
  }

  Status Write(const void* src, int32_t n, int32_t* put) override {
    if (env_->Strikes(FileOp::kWrite, path_, mode_)) {
      if (env_->fault_ == Fault::kOsError) return env_->Injected();
      return base_->Write(src, n / 2, put);
    }
    return base_->Write(src, n, put);
  }
  Status Close() override {
    if (!base_) return Status::Ok();
    const bool strikes = env_->Strikes(FileOp::kClose, path_, mode_);
    Status s = base_->Close();
    base_.reset();
    return strikes ? env_->Injected() : s;
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<WritableFile> base_;
  std::string path_;
  OpenMode mode_;
};

FaultEnv::FaultEnv() : base_(Env::Default()) {}

void FaultEnv::FailAt(FileOp op, int nth, Fault fault, int os_error) {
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
  if (nth_ == 0 || op != op_ || n != nth_) return false;
  fired_ = true;
  return true;
}

Status FaultEnv::NewRandomAccessFile(const std::string& path, OpenMode mode,
                                     std::unique_ptr<RandomAccessFile>* file) {
  if (Strikes(FileOp::kOpen, path, mode)) return Status::CannotOpen("injected fault", os_error_);
  std::unique_ptr<RandomAccessFile> base;
  Status s = base_->NewRandomAccessFile(path, mode, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultyReadFile>(this, std::move(base), path, mode);
  return s;
}

Status FaultEnv::NewWritableFile(const std::string& path, OpenMode mode,
                                 std::unique_ptr<WritableFile>* file) {
  if (Strikes(FileOp::kOpen, path, mode)) return Status::CannotOpen("injected fault", os_error_);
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

bool FaultEnv::SameFile(const std::string& a, const std::string& b) {
  if (Strikes(FileOp::kSameFile, a, OpenMode::kReadRaster)) return false;
  return base_->SameFile(a, b);
}

}  // namespace omba::testing
