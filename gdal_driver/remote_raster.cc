#include "remote_raster.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_multiproc.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "connection_budget.h"
#include "fetch_pool.h"
#include "format/file_names.h"
#include "format/row_index.h"
#include "port/threads.h"
#include "range_plan.h"
#include "vsi_file.h"

namespace omba::gdal {
namespace {

// A side file read whole: absent, read, or there and not read, and why.
struct SideFileRead {
  enum class Outcome { kAbsent, kRead, kFailed } outcome = Outcome::kAbsent;
  std::string text;
  std::string why;
};

// The whole of side file `path`, which exists for sure when `listed`; it
// exists otherwise when the server answers its HEAD.
SideFileRead ReadWholeOnce(const std::string& path, bool listed) {
  SideFileRead read;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
  if (VSILFILE* fp = VSIFOpenL(path.c_str(), "rb")) {
    // The size the server gives (a HEAD, when a listing named the file),
    // then that many bytes: GDAL's reads tell a failure apart from the end
    // by nothing else.
    vsi_l_offset size = 0;
    if (VSIFSeekL(fp, 0, SEEK_END) == 0) size = VSIFTellL(fp);
    if (size > static_cast<vsi_l_offset>(kLargestSideFile)) {
      read.outcome = SideFileRead::Outcome::kFailed;
      read.why = "it holds " + std::to_string(size) + " bytes, more than a side file can";
    } else {
      read.text.resize(static_cast<size_t>(size));
      size_t got = 0;
      if (size > 0 && VSIFSeekL(fp, 0, SEEK_SET) == 0) {
        got = VSIFReadL(read.text.data(), 1, read.text.size(), fp);
      }
      if (got == read.text.size()) {
        read.outcome = SideFileRead::Outcome::kRead;
      } else {
        read.outcome = SideFileRead::Outcome::kFailed;
        read.why =
            "the server gave " + std::to_string(got) + " of its " + std::to_string(size) + " bytes";
      }
    }
    VSIFCloseL(fp);
  } else if (listed) {
    read.outcome = SideFileRead::Outcome::kFailed;
    read.why = CPLGetLastErrorMsg();
  }
  CPLPopErrorHandler();
  if (read.outcome == SideFileRead::Outcome::kFailed && read.why.empty()) {
    read.why = "the server did not give it";
  }
  return read;
}

// The same, read again after a failure as GDAL_HTTP_MAX_RETRY and
// GDAL_HTTP_RETRY_DELAY say: GDAL's own reads try again after some statuses
// only, not after a short body or a reset.
SideFileRead ReadWholeFile(const std::string& path, bool listed) {
  const RemoteLink link = RemoteLink::FromConfig();
  double wait = link.retry_delay;
  SideFileRead read = ReadWholeOnce(path, listed);
  for (int attempt = 1; read.outcome == SideFileRead::Outcome::kFailed && attempt <= link.retries;
       ++attempt) {
    if (wait > 0) CPLSleep(wait);
    wait *= 2 + 0.5 * static_cast<double>(std::rand()) / RAND_MAX;
    // What GDAL learnt of the file in the failed attempt goes.
    VSICurlPartialClearCache(path.c_str());
    read = ReadWholeOnce(path, true);
  }
  return read;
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
  // Each name is read on a lane of its own (fetch_pool.h), on the
  // connections the lane keeps, while the first lane fetches the row index:
  // one round trip for them all. A listing says which exist, so that none
  // is asked for in vain.
  const bool listed = IsListing(siblings, path);
  std::vector<SideFileRead> texts(names.size());
  char** options = CPLGetThreadLocalConfigOptions();
  size_t looked_for = 0;
  omba::Status index;
  {
    LaneJobs readers;
    for (size_t i = 0; i < names.size(); ++i) {
      if (listed && CSLFindStringCaseSensitive(siblings, CPLGetFilename(names[i].c_str())) < 0) {
        continue;
      }
      ++looked_for;
      // With the opening thread's own config options, where it is another.
      FetchPool::Shared().Run(readers, static_cast<int>(looked_for),
                              [&texts, &names, i, options, listed](int lane) {
                                if (lane >= 0) CPLSetThreadLocalConfigOptions(options);
                                texts[i] = ReadWholeFile(names[i], listed);
                                if (lane >= 0) CPLSetThreadLocalConfigOptions(nullptr);
                              });
    }
    // With no side file to wait for, the index waits for the first read that
    // needs it: an open that only shows the raster's description, or reads
    // its first rows or its overviews, makes no request of its own.
    index = looked_for > 0 ? LoadRowIndex() : omba::Status::Ok();
    found->indexed = looked_for > 0 ? reader_.has_row_index() : RowIndexLiesInFile();
    readers.Wait();
  }
  CSLDestroy(options);
  if (!index.ok()) return index;
  // A side file there but not read would leave the raster without its
  // colours or placed nowhere: the open fails instead.
  for (size_t i = 0; i < names.size(); ++i) {
    if (texts[i].outcome == SideFileRead::Outcome::kFailed) {
      return omba::Status::IoError(
          "cannot read " + names[i] + ", a side file of " + path + ": " + texts[i].why, 0);
    }
  }
  const auto first_found = [&](size_t from, size_t to) -> std::optional<FetchedSideFile> {
    for (size_t i = from; i < to; ++i) {
      if (texts[i].outcome == SideFileRead::Outcome::kRead) {
        return FetchedSideFile{names[i], std::move(texts[i].text)};
      }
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
    index_status_ = FetchRowIndex();
    if (index_status_.ok()) index_status_ = reader_.LoadRowIndex();
    if (index_status_.ok()) index_status_ = CheckRowIndex();
  }
  return index_status_;
}

omba::Status RemoteRaster::FetchRowIndex() {
  // As one exact range: a plain read through GDAL would bring the 16 KB
  // blocks it lies in whole. An index that cannot lie in the file is none,
  // and the reader reads the raster in sequence.
  if (!RowIndexLiesInFile()) return omba::Status::Ok();
  const int64_t at = *omba::RowIndex::Offset(reader_.header());
  const ByteRange range{at, at + omba::RowIndex::EntriesSize(reader_.rows())};
  std::vector<Extent> fetched;
  ConnectionBudget::Shared().Grant(1, ServerOf(file_.path()));
  omba::Status s = file_.Fetch({&range, 1}, RemoteLink::FromConfig(), &fetched);
  if (!s.ok()) {
    return omba::Status::IoError(
        "cannot read the row index of " + file_.path() + " (" + s.message() + ")", 0);
  }
  file_.Pin(std::move(fetched));
  return omba::Status::Ok();
}

omba::Status RemoteRaster::CheckRowIndex() {
  // Entries flipped in transit would send the fetches past the end.
  if (!reader_.has_row_index()) return omba::Status::Ok();
  const omba::RowIndex& index = *reader_.row_index();
  int64_t size = -1;
  omba::Status s = file_.Size(&size);
  if (!s.ok()) return s;
  const int64_t end = index.RowEnd(index.rows() - 1);
  if (end > size) {
    return omba::Status::Corrupt(
        file_.path() + ": its row index puts the end of its rows at byte " + std::to_string(end) +
        ", past the end of the file (" + std::to_string(size) + " bytes)");
  }
  return omba::Status::Ok();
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
