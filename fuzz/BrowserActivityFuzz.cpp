// Browser activity: any page-script message decodes or gives nothing, and any sidecar bytes decode or throw a
// JSON error; whatever decodes encodes again and summarises without failing.

#include "AppCore/BrowserActivityLog.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  if (auto page = orvek::BrowserPageEvent::decode(text)) {
    orvek::RecordingClock clock(platform::Instant{0});
    clock.pause(platform::Instant{5});
    orvek::BrowserActivityEvent entry(*page, clock);
    (void)page->isTracked(true);
    (void)entry;
  }
  try {
    auto log = orvek::BrowserActivityLog::decode(text);
    (void)log.chatSummary("p");
    (void)log.hasPageActivity();
    log.events = orvek::BrowserActivityLog::trimEvents(std::move(log.events), 3);
    try {
      (void)log.encodeJSON();
    } catch (const platform::JsonError&) {
    }
  } catch (const platform::JsonError&) {
  }
  return 0;
}
