// Dictation context: any input either fails to decode or decodes to a value whose encoding decodes back to it.

#include "AppCore/DictationContext.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto context = orvek::DictationContext::decodeIfValid(orvekfuzz::text(data, size));
  if (!context) return 0;
  const auto again = orvek::DictationContext::decodeIfValid(context->encode());
  orvekfuzz::check(again.has_value() && *again == *context, "encoding does not decode to the same context");
  orvekfuzz::check(std::hash<orvek::DictationContext>{}(*again) == std::hash<orvek::DictationContext>{}(*context),
                   "equal contexts hash differently");
  return 0;
}
