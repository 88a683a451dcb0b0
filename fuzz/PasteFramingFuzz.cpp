// Paste framing: a bracketed paste holds exactly one start marker at its start and one end marker at its end,
// whatever the pasted bytes.

#include <string>

#include "AppCore/BracketedPasteEncoder.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace paste = orvek::BracketedPasteEncoder;
  const std::string_view payload = orvekfuzz::text(data, size);
  const std::string framed = paste::encode(payload, true);
  orvekfuzz::check(framed.starts_with(paste::start) && framed.ends_with(paste::end), "paste is not framed");
  orvekfuzz::check(count(framed, paste::end) == 1, "pasted bytes close the bracket early");
  const std::string cleaned = paste::removingEndMarkers(payload);
  orvekfuzz::check(count(cleaned, paste::end) == 0, "an end marker survives");
  (void)paste::encode(payload, false);
  return 0;
}
