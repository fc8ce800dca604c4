#include "remote_raster.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "connection_budget.h"
#include "format/row_index.h"
#include "port/threads.h"
#include "vsi_file.h"

namespace omba::gdal {
namespace {

// Side files larger than this are no colour file or projection.
constexpr size_t kLargestSideFile = 16 << 20;

// The whole of file `path`, or nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::optional<std::string> text;
  if (VSILFILE* fp = VSIFOpenL(path.c_str(), "rb")) {
    text.emplace();
    char chunk[64 * 1024];
    size_t got = 0;
    while (text->size() < kLargestSideFile && (got = VSIFReadL(chunk, 1, sizeof chunk, fp)) > 0) {
      text->append(chunk, got);
    }
    VSIFCloseL(fp);
  }
  CPLPopErrorHandler();
  return text;
}

// Whether `siblings` is a listing of the raster's folder: one that holds
// the raster, and not the raster's name alone that GDAL lists when told not
// to read folders (GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR).
bool IsListing(char** siblings, const std::string& path) {
  if (siblings == nullptr ||
      CSLFindStringCaseSensitive(siblings, CPLGetFilename(path.c_str())) < 0) {
    return false;
  }
  const char* disabled =
      VSIGetPathSpecificOption(path.c_str(), "GDAL_DISABLE_READDIR_ON_OPEN", "NO");
  return CSLCount(siblings) > 1 || !EQUAL(disabled, "EMPTY_DIR");
}

// A block read that fetches rows ahead fetches this many at first, and
// twice as many each time the reads go on the same way, up to the most.
constexpr int kFirstRunRows = 8;
constexpr int kMostRunRows = 1024;

}  // namespace

omba::Status RemoteRaster::ReadSideFiles(char** siblings, RemoteSideFiles* found) {
  const std::string& path = file_.path();
  std::vector<std::string> names = SideFileNames(path, ".clr");
  const size_t colour_names = names.size();
  for (std::string& name : SideFileNames(path, ".prj")) names.push_back(std::move(name));
  // Each name is read on a thread of its own while this one reads the row
  // index: one round trip for them all. A listing says which exist, so
  // that none is asked for in vain.
  const bool listed = IsListing(siblings, path);
  std::vector<std::optional<std::string>> texts(names.size());
  char** options = CPLGetThreadLocalConfigOptions();
  std::vector<std::unique_ptr<omba::Thread>> readers;
  size_t looked_for = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (listed && CSLFindStringCaseSensitive(siblings, CPLGetFilename(names[i].c_str())) < 0) {
      continue;
    }
    ++looked_for;
    // On a thread of its own, with the opening thread's own config options.
    const auto read = [&texts, &names, i, options] {
      CPLSetThreadLocalConfigOptions(options);
      texts[i] = ReadWholeFile(names[i]);
      CPLSetThreadLocalConfigOptions(nullptr);
    };
    bool started = false;
    auto thread = std::make_unique<omba::Thread>(read, &started);
    if (started) {
      readers.push_back(std::move(thread));
    } else {
      texts[i] = ReadWholeFile(names[i]);  // here, whose options are its own
    }
  }
  // With no side file to wait for, the index waits for the first read that
  // needs it: an open that only shows the raster's description, or reads
  // its first rows or its overviews, makes no request of its own.
  const omba::Status index = looked_for > 0 ? LoadRowIndex() : omba::Status::Ok();
  found->indexed = looked_for > 0 ? reader_.has_row_index() : RowIndexLiesInFile();
  for (auto& thread : readers) thread->Join();
  CSLDestroy(options);
  if (!index.ok()) return index;
  const auto first_found = [&](size_t from, size_t to) -> std::optional<FetchedSideFile> {
    for (size_t i = from; i < to; ++i) {
      if (texts[i]) return FetchedSideFile{names[i], std::move(*texts[i])};
    }
    return std::nullopt;
  };
  found->colour_file = first_found(0, colour_names);
  found->projection = first_found(colour_names, names.size());
  return omba::Status::Ok();
}

bool RemoteRaster::RowIndexLiesInFile() {
  const std::optional<int64_t> at = omba::RowIndex::Offset(reader_.header());
  int64_t size = -1;
  return at && file_.Size(&size).ok() && *at + omba::RowIndex::EntriesSize(reader_.rows()) <= size;
}

omba::Status RemoteRaster::LoadRowIndex() {
  if (!index_fetched_) {
    index_fetched_ = true;
    FetchRowIndex();
  }
  return reader_.LoadRowIndex();
}

void RemoteRaster::FetchRowIndex() {
  // As one exact range: a plain read through GDAL would bring the 16 KB
  // blocks it lies in whole. Where the range cannot be had, the reader's
  // own read finds out why.
  if (!RowIndexLiesInFile()) return;
  const int64_t at = *omba::RowIndex::Offset(reader_.header());
  const ByteRange range{at, at + omba::RowIndex::EntriesSize(reader_.rows())};
  std::vector<Extent> fetched;
  ConnectionBudget::Shared().Grant(2, ServerOf(file_.path()));  // one range goes out as two halves
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const omba::Status s = file_.Fetch({&range, 1}, RemoteLink::FromConfig(), &fetched);
  CPLPopErrorHandler();
  if (s.ok()) file_.Pin(std::move(fetched));
}

omba::Status RemoteRaster::FetchRun(int row, int rows) {
  // Reads go on the same way when they come in sequence, or keep a step
  // they took once already: GDAL's approximate statistics and histograms
  // (a QGIS layer's first draw) read every n-th block.
  const int step = row - last_block_row_;
  const bool goes_on = step == 1 || (step > 1 && step == last_step_);
  last_block_row_ = row;
  last_step_ = step;
  omba::Status s = LoadRowIndex();
  if (!s.ok() || !reader_.has_row_index()) return s;
  const omba::RowIndex& index = *reader_.row_index();
  if (file_.Cached(index.ReadStart(row), index.RowEnd(row))) return omba::Status::Ok();
  const int run_step = goes_on ? step : 1;
  run_rows_ =
      goes_on && run_step == run_step_ ? std::min(run_rows_ * 2, kMostRunRows) : kFirstRunRows;
  run_step_ = run_step;
  const int first = reader_.header().FirstRow;
  std::vector<int32_t> run;
  for (int r = row, k = 0; r < rows && k < run_rows_; r += run_step, ++k) run.push_back(first + r);
  RemoteRows source(file_, index, first, RowByteCache::Shared());
  size_t fetched = run.size();
  return source.Fetch(run, &fetched);
}

}  // namespace omba::gdal
