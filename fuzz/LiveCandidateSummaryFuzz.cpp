// The agent's SDP answer as the live call's log describes it: any text gives "none" when it has no candidate line,
// and otherwise one or more keys each ending in a count.

#include <string>

#include "App/LiveCall/WebRTCLiveTransport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string sdp(orvekfuzz::text(data, size));
  const std::string summary = orvek::WebRTCLiveTransport::candidateSummary(sdp);
  if (summary == "none") return 0;
  orvekfuzz::check(sdp.find("a=candidate:") != std::string::npos, "a summary without candidate lines");
  orvekfuzz::check(summary.find(" \u00d7") != std::string::npos, "a summary without a count");
  orvekfuzz::check(summary.back() >= '0' && summary.back() <= '9', "no count at the end");
  return 0;
}
