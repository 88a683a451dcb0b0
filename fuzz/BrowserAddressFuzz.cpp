// Browser addresses: any typed text gives a URL or nothing, with and without a page to resolve against.

#include "AppCore/BrowserAddress.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  static const auto page = orvek::BrowserAddress::url("https://example.com/a/b?c=d", std::nullopt);
  auto alone = orvek::BrowserAddress::url(text, std::nullopt);
  auto relative = orvek::BrowserAddress::url(text, page);
  (void)orvek::BrowserAddress::hostText(alone);
  (void)orvek::BrowserAddress::displayText(relative);
  (void)orvek::BrowserAddress::encodeSearchQuery(text);
  return 0;
}
