// Character counts of message text: the count of any bytes (ill-formed UTF-8, lone CRs, joiners at any place in a
// run of ASCII) is the number of grapheme clusters the cluster walk finds in them.

#include "Platform/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  orvekfuzz::check(platform::graphemeCount(text) == platform::graphemeClusters(text).size(),
                   "the character count differs from the clusters");
  return 0;
}
