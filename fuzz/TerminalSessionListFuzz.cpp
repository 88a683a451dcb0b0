// Terminal-host session lists: whatever the host answers, the reader gives the names of the list or nothing.

#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto names = orvek::TerminalSessionHost::parseSessionList(orvekfuzz::text(data, size));
  if (names) orvekfuzz::check(names->size() <= size, "more names than bytes");
  (void)orvek::TerminalSessionHost::closeBody(orvekfuzz::text(data, size));
  return 0;
}
