// The opening and the read-ahead of a raster on the network: its side files
// and its row index fetched at once when it opens, and the runs of rows that
// block reads fetch ahead.
#ifndef OMBALIB_GDAL_DRIVER_REMOTE_RASTER_H_
#define OMBALIB_GDAL_DRIVER_REMOTE_RASTER_H_

#include <optional>
#include <string>

#include "port/status.h"
#include "reader/raster_reader.h"
#include "remote_file.h"

namespace omba::gdal {

// A side file fetched whole: its name and its bytes.
struct FetchedSideFile {
  std::string name;
  std::string text;
};

// The side files found beside a raster on the network.
struct RemoteSideFiles {
  std::optional<FetchedSideFile> colour_file;
  std::optional<FetchedSideFile> projection;
  bool indexed = false;  // the header names a row index that lies inside the file
};

// The network side of one dataset's reader, whose file is `file`.
class RemoteRaster {
 public:
  RemoteRaster(omba::RasterReader& reader, RemoteFile& file) : reader_(reader), file_(file) {}

  RemoteFile& file() { return file_; }

  // The side files beside the raster and its row index, at once: the side
  // files from `siblings` when it is a real listing of the folder, otherwise
  // looked for under each of their names.
  omba::Status ReadSideFiles(char** siblings, RemoteSideFiles* found);
  // The row index fetched exactly and kept, for the reader to load from
  // memory, once; then loaded, and checked against the file's size. A
  // failure to fetch it is the network's, and stays this raster's answer.
  omba::Status LoadRowIndex();
  // Fetches the run of rows from `row` (counted from 0) of a raster of
  // `rows` rows that a block read of it starts: the rows after it, or those
  // at the step the reads keep; longer while they go on so.
  omba::Status FetchRun(int row, int rows);

 private:
  omba::Status FetchRowIndex();
  // Whether the index's rows lie inside the file.
  omba::Status CheckRowIndex();
  // Whether the header names a row index that lies inside the file.
  bool RowIndexLiesInFile();

  omba::RasterReader& reader_;
  RemoteFile& file_;
  bool index_fetched_ = false;  // LoadRowIndex fetched it
  omba::Status index_status_;   // and how that went
  int last_block_row_ = -1;     // the row the last block read asked for
  int last_step_ = 1;           // the step from the block read before to it
  int run_rows_ = 0;            // rows the last run fetched
  int run_step_ = 0;            // the step between them
};

}  // namespace omba::gdal

#endif  // OMBALIB_GDAL_DRIVER_REMOTE_RASTER_H_
