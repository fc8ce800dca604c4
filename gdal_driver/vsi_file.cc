/*
 * Puts GDAL's virtual file layer behind the core's file interfaces. OpenVsiFile and WrapVsiFile
 * both end in a VsiFile, which owns its handle until Close or destruction; VsiEnv hands its opens
 * to the same path. Reads and size queries move the handle's one position and no lock is taken, so
 * calls on one file must not overlap.
 */
#include "vsi_file.h"

#include <cpl_vsi.h>

#include <cctype>
#include <utility>

#include "format/file_names.h"

namespace omba::gdal {
namespace {

class VsiFile final : public omba::RandomAccessFile {
 public:
  VsiFile(VSILFILE* fp, std::string path) : fp_(fp), path_(std::move(path)) {}
  ~VsiFile() override {
    if (fp_ != nullptr) VSIFCloseL(fp_);
  }

  // A VSI handle keeps one position: each read seeks first. A read that
  // comes up short ends the file there, as the core expects.
  omba::Status Read(int64_t offset, int32_t n, uint8_t* dst, int32_t* got) override {
    *got = 0;
    if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
    // The sign is tested before the cast: vsi_l_offset is unsigned, so -1 would become an enormous
    // offset.
    if (offset < 0 || VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) {
      return omba::Status::IoError(
          "cannot seek to offset " + std::to_string(offset) + " of " + path_, 0);
    }
    // A negative n cast to size_t would ask for a huge read. Coming after the seek, this still
    // reports a bad offset for an empty read.
    if (n <= 0) return omba::Status::Ok();
    *got = static_cast<int32_t>(VSIFReadL(dst, 1, static_cast<size_t>(n), fp_));
    return omba::Status::Ok();
  }

  omba::Status Size(int64_t* size) override {
    if (fp_ == nullptr) return omba::Status::Invalid(path_ + " is closed");
    // The position is left at the end, which is harmless because Read seeks before it reads.
    if (VSIFSeekL(fp_, 0, SEEK_END) != 0) {
      return omba::Status::IoError("cannot find the size of " + path_, 0);
    }
    *size = static_cast<int64_t>(VSIFTellL(fp_));
    return omba::Status::Ok();
  }

  omba::Status Close() override {
    if (fp_ == nullptr) return omba::Status::Ok();
    // fp_ is cleared before the close, so even when that fails the destructor does not close the
    // handle again, and a second Close returns Ok.
    VSILFILE* closing = std::exchange(fp_, nullptr);
    if (VSIFCloseL(closing) != 0) return omba::Status::IoError("cannot close " + path_, 0);
    return omba::Status::Ok();
  }

 private:
  VSILFILE* fp_;
  std::string path_;
};

}  // namespace

std::unique_ptr<omba::RandomAccessFile> WrapVsiFile(VSILFILE* fp, const std::string& path) {
  return std::make_unique<VsiFile>(fp, path);
}

omba::Status OpenVsiFile(const std::string& path, std::unique_ptr<omba::RandomAccessFile>* file) {
  VSILFILE* fp = VSIFOpenL(path.c_str(), "rb");
  if (fp == nullptr) return omba::Status::CannotOpen("cannot open " + path);
  *file = WrapVsiFile(fp, path);
  return omba::Status::Ok();
}

omba::Status VsiEnv::NewRandomAccessFile(const std::string& path, omba::OpenMode /*mode*/,
                                         std::unique_ptr<omba::RandomAccessFile>* file) {
  return OpenVsiFile(path, file);
}

omba::Status VsiEnv::NewWritableFile(const std::string& path, omba::OpenMode /*mode*/,
                                     std::unique_ptr<omba::WritableFile>* /*file*/) {
  return omba::Status::Invalid("the driver writes no file through its reader: " + path);
}

bool VsiEnv::FullPath(const std::string& name, std::string* full) {
  *full = name;
  return true;
}

std::string FirstExisting(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    VSIStatBufL stat;
    // The flag asks for existence alone, so stat's other fields are not to be relied on.
    if (VSIStatExL(path.c_str(), &stat, VSI_STAT_EXISTS_FLAG) == 0) return path;
  }
  return "";
}

std::vector<std::string> SideFileNames(const std::string& path, const char* ext) {
  std::string upper = ext;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> names{omba::WithExtension(path, ext, true)};
  // ".clr" gives two names, ".clr" then ".CLR"; ".CLR" gives just one.
  if (upper != ext) names.push_back(omba::WithExtension(path, upper, true));
  return names;
}

}  // namespace omba::gdal
