// The tool interrupted by a console's Ctrl-C while it writes, through its
// own code: CTRL_C_EVENT goes to the console, and the tool's console handler
// must remove every staged file, the one held open for writing included,
// while Windows ends the process.
//   win_interrupt extract   `omba extract` of landcover.OMB to out\cut.bil,
//       through RunExtract over an Env that passes every call on to the
//       tool's Env and sends the event at the first write of the raw cells
//   win_interrupt prj       the same, the event sent at the write of the
//       .prj copied beside the cells
//   win_interrupt byteorder the same with --host-header --byteorder-keyword,
//       the event sent as the host's .hdr is written again with its line
//   win_interrupt host-env  as extract over the host's Env, Env::Default(),
//       whose raw cells cannot be removed while open: for comparison
//   win_interrupt pack      a raster staged for out\packed.OMB as `pack` and
//       `sample` write theirs, the event sent after its tenth row
// Run in a console (under Wine, on a pseudo-terminal) in a folder holding
// landcover.OMB and landcover.prj. Prints a line beginning "win_interrupt:"
// and exits 0 only when the event did not end it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extract_command.h"
#include "port/env.h"
#include "removable_files.h"
#include "staged_outputs.h"
#include "writer/omba_writer.h"

namespace {

// Sends the console's Ctrl-C and waits, while the handler's thread ends
// the process.
void Interrupt() {
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "win_interrupt: no console to interrupt (error %lu)\n", ::GetLastError());
  }
  ::Sleep(20000);
}

class InterruptedFile final : public omba::WritableFile {
 public:
  explicit InterruptedFile(std::unique_ptr<omba::WritableFile> file) : file_(std::move(file)) {}
  omba::Status Write(const void* src, int32_t n, int32_t* put) override {
    omba::Status s = file_->Write(src, n, put);
    if (!interrupted_) {
      interrupted_ = true;
      Interrupt();
    }
    return s;
  }
  omba::Status WriteAt(int64_t offset, const void* src, int32_t n, int32_t* put) override {
    return file_->WriteAt(offset, src, n, put);
  }
  omba::Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<omba::WritableFile> file_;
  bool interrupted_ = false;
};

// Which file's first write sends the event: the `nth` (from 1) opened for
// writing in `mode` whose name ends with `ending`.
struct Target {
  omba::OpenMode mode;
  std::string ending;
  int nth;
};

class InterruptingEnv final : public omba::Env {
 public:
  InterruptingEnv(omba::Env* base, Target target) : base_(base), target_(std::move(target)) {}
  omba::Status NewRandomAccessFile(const std::string& path, omba::OpenMode mode,
                                   std::unique_ptr<omba::RandomAccessFile>* file) override {
    return base_->NewRandomAccessFile(path, mode, file);
  }
  omba::Status NewWritableFile(const std::string& path, omba::OpenMode mode,
                               std::unique_ptr<omba::WritableFile>* file) override {
    omba::Status s = base_->NewWritableFile(path, mode, file);
    if (s.ok() && mode == target_.mode && path.ends_with(target_.ending) &&
        ++opened_ == target_.nth) {
      *file = std::make_unique<InterruptedFile>(std::move(*file));
    }
    return s;
  }
  bool FullPath(const std::string& name, std::string* full) override {
    return base_->FullPath(name, full);
  }
  std::unique_ptr<omba::FileIdentity> IdentifyFile(const std::string& path) override {
    return base_->IdentifyFile(path);
  }
  omba::Status RenameFile(const std::string& from, const std::string& to) override {
    return base_->RenameFile(from, to);
  }
  omba::Status RemoveFile(const std::string& path) override { return base_->RemoveFile(path); }

 private:
  omba::Env* base_;
  Target target_;
  int opened_ = 0;
};

int Extract(omba::Env* base, const std::string& mode) {
  // The raw cells are the one output the library writes as binary; the
  // host's .hdr is written first by the library, then again by the tool.
  const Target target = mode == "prj"         ? Target{omba::OpenMode::kCreateText, ".prj", 1}
                        : mode == "byteorder" ? Target{omba::OpenMode::kCreateText, ".hdr", 2}
                                              : Target{omba::OpenMode::kCreateBinary, "", 1};
  InterruptingEnv env(base, target);
  omba::cli::ExtractOptions options;
  options.source = "landcover.OMB";
  options.destination = "out\\cut.bil";
  options.size = {1600, 1200};
  options.host_header = options.byteorder_keyword = mode == "byteorder";
  return omba::cli::RunExtract(options, &env);
}

void Pack() {
  omba::cli::StagedOutputs outputs;
  const std::string staged = outputs.Stage("out\\packed.OMB", "", omba::StagedFiles::Role::kRaster);
  std::unique_ptr<omba::writer::RasterOutput> output;
  if (!omba::cli::CreateRasterOutput(*omba::Env::Removable(), staged, &output).ok()) return;
  omba::writer::RasterWriter out;
  if (!out.Open(std::move(output), omba::writer::GridHeader(100, 100, 8)).ok()) return;
  const std::vector<uint8_t> row(100, 7);
  for (int i = 0; i < 10; ++i) {
    if (!out.AddRow(std::span<const uint8_t>(row)).ok()) return;
  }
  Interrupt();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  ::CreateDirectoryA("out", nullptr);
  if (mode == "extract" || mode == "prj" || mode == "byteorder" || mode == "host-env") {
    const int status =
        Extract(mode == "host-env" ? omba::Env::Default() : omba::Env::Removable(), mode);
    std::fprintf(stderr, "win_interrupt: the extraction ran to its end (%d)\n", status);
  } else if (mode == "pack") {
    Pack();
    std::fprintf(stderr, "win_interrupt: the raster was written to its end\n");
  } else {
    std::fprintf(stderr,
                 "win_interrupt: usage: win_interrupt extract|prj|byteorder|host-env|pack\n");
  }
  return 0;
}
