// The share queue file, written by the share command: any bytes either decode or are refused with a JsonError,
// never crash; what decodes encodes and decodes back to the same items, and the texts made from them stay whole.

#include "App/Sharing/PendingShare.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  (void)orvek::ShareTaskDescription::parse(input);
  std::vector<orvek::PendingShareItem> items;
  try {
    items = orvek::decodePendingShareItems(input);
  } catch (const platform::JsonError&) {
    return 0;
  }
  orvekfuzz::check(orvek::decodePendingShareItems(orvek::encodePendingShareItems(items)) == items,
                   "share queue does not survive a round trip");
  for (const auto& item : items) {
    (void)item.conversationMessage();
    if (!item.unsafeFileName()) orvekfuzz::check(orvek::isSinglePathComponent(item.id), "unsafe id passed");
  }
  return 0;
}
