// The app-group share-target map, written by other processes: any bytes decode without harm, and what decodes
// encodes and decodes back to the same map.

#include "App/Conversation/SharedConversationTarget.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto map = orvek::SharedConversationTarget::decode(orvekfuzz::text(data, size));
  auto again = orvek::SharedConversationTarget::decode(orvek::SharedConversationTarget::encode(map));
  orvekfuzz::check(again == map, "share targets do not survive a round trip");
  return 0;
}
