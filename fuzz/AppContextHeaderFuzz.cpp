// The agent's "X-Drevan-App-Context" reply header from arbitrary text: every index read lies below the note count,
// and giving notes back never loses a note that was not accepted.

#include <cstdlib>

#include "App/Conversation/McpAppContextCenter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::size_t count = reader.byte() % 8;
  const std::string header(reader.rest());
  const auto accepted = orvek::acceptedAppContextIndexes(header, count);
  for (std::size_t index : accepted) {
    if (index >= count) std::abort();
  }

  orvek::McpAppContextCenter center;
  for (std::size_t i = 0; i < count; ++i) center.add("k", {"source" + std::to_string(i), "text"});
  const auto taken = center.take("k");
  center.restoreUnaccepted("k", taken, header);
  if (center.pending("k").size() != count - accepted.size()) std::abort();
  return 0;
}
