// Patches: any text parses into patches (or throws) without crashing; so does trimming context.

#include "TolverDiffs/PatchParser.h"
#include "TolverDiffs/PatchTools.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::uint8_t context = reader.byte();
  const std::string_view text = reader.rest();
  try {
    (void)TolverDiffs::parsePatchFiles(text);
  } catch (const std::exception&) {
  }
  try {
    (void)TolverDiffs::trimPatchContext(text, context % 8);
  } catch (const std::exception&) {
  }
  return 0;
}
