/*
 * Writes the two text outputs of an extraction by one path: derive the name, check it against the
 * inputs, create the file, stream generated text through WriteText, then close. The colour step
 * first loads the source's table and counts as success when that load returns false.
 */
#include "hostapi/output_headers.h"

#include "extract/output_text.h"
#include "port/scope_exit.h"

namespace omba {

bool WriteHeaderFile(TextOutFile& file, const HostString& destination, const ExtractionPlan& plan,
                     const InputGuard& inputs) {
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".hdr", true);
  if (inputs.Refuses(file.name) || !CreateTextFile(file, &inputs)) return false;
  HeaderText(plan, [&file](std::string_view text) { WriteText(file, text); });
  return CloseTextFile(file);
}

bool WriteColourMap(ColourTableFile& table, TextOutFile& file, const HostString& source,
                    const HostString& destination, const RasterHeader& header,
                    const InputGuard& inputs) {
  table.name = ColourFileNameFor(source);
  if (!LoadColourTable(table)) return true;
  // Armed only after a successful load, so every later return or exception frees the table.
  ScopeExit free_table([&table] { FreeColourTable(table); });
  file.name.Assign(destination, kNameCapacity);
  ApplyExtension(file.name, ".clr", true);
  // Passing true makes the colour file's name count as an input, since the load above has read it.
  if (inputs.Refuses(file.name, true) || !CreateTextFile(file, &inputs)) return false;
  ColourMapText(table.entries(), table.entries() + table.count(), header,
                [&file](std::string_view text) { WriteText(file, text); });
  return CloseTextFile(file);
}

}  // namespace omba
