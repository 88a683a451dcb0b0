// The Ask Drevan request a later launch hands to the running app over the instance socket: any bytes either decode
// or are refused, never crash; what decodes encodes and decodes back to the same request.

#include "App/Sharing/DrevanShortcuts.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  const auto request = orvek::AskDrevanRequest::decode(input);
  if (!request) return 0;
  orvekfuzz::check(orvek::AskDrevanRequest::decode(request->encode()) == request,
                   "Ask Drevan request does not survive a round trip");
  return 0;
}
