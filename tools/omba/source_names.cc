/*
 * Decides by name alone whether a file operation goes to GDAL or to an ordinary Env, so commands
 * can read both kinds of source through one interface. Writing to GDAL's names is refused in
 * either build. The end of the file supplies the GDAL-dependent functions for builds without GDAL,
 * with source_names_gdal.cc defining them otherwise.
 */
#include "source_names.h"

#include <memory>

#include "format/file_names.h"
#include "removable_files.h"

namespace omba::cli {
namespace {

// GDAL's names read through VSI where the build has GDAL, every other name
// (and every name without GDAL) handed to `base`.
class SourceNames final : public Env {
 public:
  // `base` is not owned and must outlive this object.
  explicit SourceNames(Env* base) : base_(base) {}

  Status NewRandomAccessFile(const std::string& path, OpenMode mode,
                             std::unique_ptr<RandomAccessFile>* file) override {
#ifdef OMBA_PACK_WITH_GDAL
    if (IsGdalName(path)) return OpenGdalFile(path, file);
#endif
    return base_->NewRandomAccessFile(path, mode, file);
  }
  Status NewWritableFile(const std::string& path, OpenMode mode,
                         std::unique_ptr<WritableFile>* file) override {
    if (IsGdalName(path)) {
      return Status::Invalid(WritesLocalFiles(path)).WithPath(path);
    }
    return base_->NewWritableFile(path, mode, file);
  }
  Status ReadFileStart(const std::string& path, OpenMode mode, int32_t n, uint8_t* dst,
                       int32_t* got) override {
    // The qualified call runs Env's own version on this object, so one of GDAL's names is not
    // handed to base_.
    if (IsGdalName(path)) return Env::ReadFileStart(path, mode, n, dst, got);
    return base_->ReadFileStart(path, mode, n, dst, got);
  }
  bool FullPath(const std::string& name, std::string* full) override {
#ifdef OMBA_PACK_WITH_GDAL
    // The name is already complete; treating it as a relative path would lose the prefix that
    // marks it as GDAL's.
    if (IsGdalName(name)) {
      *full = name;
      return true;
    }
#endif
    return base_->FullPath(name, full);
  }
  std::unique_ptr<FileIdentity> IdentifyFile(const std::string& path) override {
    // Callers must expect null here: one of GDAL's names has no identity as a file of the OS.
    if (IsGdalName(path)) return nullptr;
    return base_->IdentifyFile(path);
  }
  // Needs no check of the names for outputs made through this Env, since NewWritableFile has
  // already refused GDAL's.
  Status RenameFile(const std::string& from, const std::string& to) override {
    return base_->RenameFile(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_->RemoveFile(path); }

 private:
  Env* const base_;
};

}  // namespace

std::unique_ptr<Env> SourceEnv(Env* base) { return std::make_unique<SourceNames>(base); }

Env& Sources() {
  // Built once on first use and never deleted, so it stays usable while other static objects are
  // destroyed at exit.
  static SourceNames* const sources = new SourceNames(Env::Default());
  return *sources;
}

std::string WritesLocalFiles(const std::string& name) {
  return "cannot write " + name +
         ": this command writes its outputs to files of this machine, "
         "not to GDAL's names";
}

std::string UnreadableName(const std::string& name) {
  return IsGdalName(name) && !BuiltWithGdal() ? LocalFilesOnly(name) : "";
}

std::optional<std::string> SideFileText(Env& env, const std::string& path) {
  std::string text;
  // A missing, unreadable or too large file gives nullopt; an empty file gives an empty string, so
  // callers can tell them apart.
  if (!ReadThrough(env, path, &text, kLargestSideFile).empty()) return std::nullopt;
  return text;
}

#ifndef OMBA_PACK_WITH_GDAL
// Null tells the caller to read the rows where they lie.
std::unique_ptr<RowSource> RowSourceFor(const std::string& /*path*/) { return nullptr; }
void LookUpSideFiles(const std::string& /*raster*/, bool /*upper_case*/) {}
// No driver: the library's name.
std::string DriverSideFile(const std::string& raster, const std::string& ext) {
  return WithExtension(raster, ext, true);
}
#endif

}  // namespace omba::cli
