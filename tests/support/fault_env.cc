#include "support/fault_env.h"

namespace omba::testing {

const char* FileOpName(FileOp op) {
  static constexpr const char* kNames[kFileOpKinds] = {
      "Open", "Read", "Write", "Seek", "Tell", "Size", "Close", "FullPath", "SameFile"};
  return kNames[static_cast<int>(op)];
}

FaultEnv::FaultEnv() : base_(DefaultEnv()) {}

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

bool FaultEnv::Strikes(FileOp op, FileHandle file, const std::string& path, OpenMode mode) {
  const int n = ++counts_[static_cast<int>(op)];
  const auto opened = open_.find(file);
  if (opened != open_.end()) {
    log_.push_back({op, n, opened->second.path, opened->second.mode});
  } else {
    log_.push_back({op, n, path, mode});
  }
  if (nth_ == 0 || op != op_ || n != nth_) return false;
  fired_ = true;
  return true;
}

FileHandle FaultEnv::Open(const std::string& path, OpenMode mode) {
  if (Strikes(FileOp::kOpen, kNoFile, path, mode)) return kNoFile;
  const FileHandle file = base_->Open(path, mode);
  if (file != kNoFile) open_[file] = log_.back();
  return file;
}

int FaultEnv::Read(FileHandle file, void* dst, int32_t n, int32_t* got) {
  if (Strikes(FileOp::kRead, file)) {
    if (fault_ == Fault::kOsError) return os_error_;
    return base_->Read(file, dst, n / 2, got);
  }
  return base_->Read(file, dst, n, got);
}

int FaultEnv::Write(FileHandle file, const void* src, int32_t n, int32_t* put) {
  if (Strikes(FileOp::kWrite, file)) {
    if (fault_ == Fault::kOsError) return os_error_;
    return base_->Write(file, src, n / 2, put);
  }
  return base_->Write(file, src, n, put);
}

int FaultEnv::Seek(FileHandle file, int64_t offset) {
  return Strikes(FileOp::kSeek, file) ? os_error_ : base_->Seek(file, offset);
}

int FaultEnv::Tell(FileHandle file, int64_t* offset) {
  return Strikes(FileOp::kTell, file) ? os_error_ : base_->Tell(file, offset);
}

int FaultEnv::Size(FileHandle file, int64_t* size) {
  return Strikes(FileOp::kSize, file) ? os_error_ : base_->Size(file, size);
}

int FaultEnv::Close(FileHandle file) {
  // As on Linux, a close that reports an error has released the descriptor.
  const bool strikes = Strikes(FileOp::kClose, file);
  open_.erase(file);
  const int error = base_->Close(file);
  return strikes ? os_error_ : error;
}

bool FaultEnv::FullPath(const std::string& name, std::string* full) {
  if (Strikes(FileOp::kFullPath, kNoFile, name)) return false;
  return base_->FullPath(name, full);
}

bool FaultEnv::SameFile(const std::string& a, const std::string& b) {
  if (Strikes(FileOp::kSameFile, kNoFile, a)) return false;
  return base_->SameFile(a, b);
}

}  // namespace omba::testing
