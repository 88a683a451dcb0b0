// The agent's "X-Drevan-App-Context" reply header from arbitrary text: giving notes back never loses a note that
// was not accepted and never keeps one that was.

#include <cstdint>
#include <cstdlib>
#include <set>

#include "App/Conversation/McpAppContextCenter.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::size_t count = reader.byte() % 8;
  const std::string header(reader.rest());
  // The positions the header names that lie below the count: the notes taken back are exactly the others.
  std::set<std::int64_t> accepted;
  for (const std::int64_t position : orvek::acceptedAppContextPositions(header)) {
    if (position >= 0 && static_cast<std::uint64_t>(position) < count) accepted.insert(position);
  }

  orvek::McpAppContextCenter center;
  for (std::size_t i = 0; i < count; ++i) center.add("k", {"source" + std::to_string(i), "text"});
  const auto taken = center.take("k");
  center.restoreUnaccepted("k", taken, header);
  if (center.pending("k").size() != count - accepted.size()) std::abort();
  return 0;
}
