/*
 * Extracts a window of a raster into a header, a colour map when there are colours, and raw cells.
 * ExtractWindow resolves the names, opens the reader and plans the window before it writes
 * anything; each output then passes CheckNotAnInput just before it is created. The first failure
 * ends the work, leaving outputs already written in place. The caller's result is assigned only
 * once everything has succeeded.
 */
#include "extract/extraction.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "extract/output_text.h"
#include "extract/raw_cell_writer.h"
#include "extract/row_loop.h"
#include "format/file_names.h"
#include "port/threads.h"
#include "reader/colour_file.h"

namespace omba {
namespace {

Status FullPathOf(Env& env, const std::string& name, std::string* full) {
  if (env.FullPath(name, full)) return Status::Ok();
  return Status::CannotOpen("the name " + name + " cannot be made a full path").WithPath(name);
}

// No output replaces an input under any name: the raster, or the colour file
// when it exists.
Status CheckNotAnInput(Env& env, const std::string& output, const std::string& raster,
                       const std::string& colours, bool colours_exist) {
  // The platform is asked once for both, and only when the names differ from
  // the raster's.
  const bool named_raster = output == raster;
  // The order matters: FindSameFile's answer is compared below as an index into this array, 0 for
  // the raster and 1 for the colour file.
  const std::string inputs[] = {raster, colours};
  const int same = named_raster ? 0 : env.FindSameFile(output, inputs);
  if (same == 0) {
    return Status::Invalid(output + " would replace the raster read").WithPath(output);
  }
  // colours_exist governs only the comparison of names. With it false, an output named like the
  // colour file is still refused when FindSameFile answers 1.
  if ((colours_exist && output == colours) || same == 1) {
    return Status::Invalid(output + " would replace the colour file read").WithPath(output);
  }
  return Status::Ok();
}

Status WriteCells(Env& env, RasterReader& reader, const ExtractionPlan& plan,
                  const std::string& path, RowSource* fetched) {
  const int64_t row_bytes = plan.RowBytes();
  // Tested before the file is created, so a refused row size leaves an existing output untouched;
  // it also keeps the cast to int32_t below from overflowing.
  if (row_bytes > INT32_MAX) {
    return Status::Invalid("an output row of " + path + " exceeds 2 GiB").WithPath(path);
  }
  std::unique_ptr<WritableFile> file;
  Status s = CreateOutputFile(env, path, OpenMode::kCreateBinary, &file);
  if (!s.ok()) return s;
  RawCellWriter writer(*file, path, static_cast<int32_t>(row_bytes));
  // Stays null when the request has no row source of its own, and ReadRows is then given no
  // RowBytes.
  RowBytes* bytes = nullptr;
  if (fetched != nullptr) s = fetched->Bytes(reader, &bytes);
  if (!s.ok()) return s;
  uint64_t others = 0;
  s = ReadRows(reader, RowRequest::Of(plan, reader.header()), writer,
               {.most_threads = DefaultWorkerThreads(), .bytes = bytes}, &others);
  if (!s.ok()) return s;
  // The close's status is the result, so a write failure that shows up only then still fails the
  // extraction.
  return file->Close();
}

}  // namespace

Status ExtractWindow(Env& env, const ExtractionRequest& request, ExtractionResult* result) {
  ExtractionResult r;
  Status s = FullPathOf(env, WithExtension(request.source, ".OMB", false), &r.raster);
  if (!s.ok()) return s;
  RasterReader reader;
  s = request.fetched != nullptr ? request.fetched->Open(reader, r.raster)
                                 : reader.Open(env, r.raster);
  if (!s.ok()) return s;

  // The plan works on this copy, so the request's own bounds stay as the caller gave them.
  r.bounds = request.bounds;
  r.plan = PlanExtraction(reader.header(), r.bounds, request.columns, request.rows);
  if (r.plan.refused) {
    return Status::Invalid("the request leaves no cell to write").WithPath(r.raster);
  }

  std::string destination;
  s = FullPathOf(env, request.destination, &destination);
  if (!s.ok()) return s;
  r.raw = WithExtension(destination, "", false);
  r.header = WithExtension(destination, ".hdr", true);
  const std::string colour_map = WithExtension(destination, ".clr", true);
  const std::string colours = ColourFilePathFor(r.raster);

  // In GetImage's order: the header, the colour map, the raw cells.
  s = CheckNotAnInput(env, r.header, r.raster, colours, false);
  if (!s.ok()) return s;
  std::string text;
  HeaderText(r.plan, [&text](std::string_view piece) { text.append(piece); });
  s = WriteTextFile(env, r.header, text);
  if (!s.ok()) return s;

  std::vector<ColourEntry> entries;
  s = ReadColourFile(env, colours, &entries);
  // A colour file that cannot be opened counts as a raster without colours; any other failure,
  // such as one while reading it, ends the extraction.
  if (!s.ok() && s.code() != Status::Code::kCannotOpen) return s;
  const bool colours_read = s.ok();
  // With no entries no colour map is written, and r.colour_map stays empty to tell the caller so.
  if (colours_read && !entries.empty()) {
    s = CheckNotAnInput(env, colour_map, r.raster, colours, true);
    if (!s.ok()) return s;
    // The buffer still holds the header's text, which would otherwise begin the colour map.
    text.clear();
    ColourMapText(entries.data(), entries.data() + entries.size(), reader.header(),
                  [&text](std::string_view piece) { text.append(piece); });
    s = WriteTextFile(env, colour_map, text);
    if (!s.ok()) return s;
    r.colour_map = colour_map;
  }

  s = CheckNotAnInput(env, r.raw, r.raster, colours, false);
  if (!s.ok()) return s;
  s = WriteCells(env, reader, r.plan, r.raw, request.fetched);
  if (!s.ok()) return s;
  // Closed explicitly, after the last cell is read, so that a failure here is returned before
  // *result is touched.
  s = reader.Close();
  if (!s.ok()) return s;
  *result = std::move(r);
  return Status::Ok();
}

}  // namespace omba
