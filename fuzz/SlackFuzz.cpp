// Slack events and mrkdwn: no crash, and no internal placeholder or style marker ever reaches a run.

#include <string>

#include "ChatModel/SlackEvent.h"
#include "ChatModel/SlackMrkdwn.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Refuses a NUL byte and the UTF-8 sequences EE 80 81 to EE 80 86, which are U+E001 to U+E006. The
// bound i + 2 < size keeps the three-byte look-ahead inside the text, and the casts matter because
// a signed char holding 0xEE would compare as negative.
bool clean(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xEE && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x81 && static_cast<unsigned char>(s[i + 2]) <= 0x86) {
      return false;
    }
  }
  return true;
}

void checkRuns(const std::vector<orvek::SlackInline>& runs) {
  for (const auto& run : runs) {
    orvekfuzz::check(clean(run.text) && clean(run.kind.payload), "an internal marker leaked into a run");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  // Stays default-constructed when the text does not parse as an event; the same text is read as
  // mrkdwn either way.
  orvek::SlackNames names;
  if (auto event = orvek::SlackEvent::parse(text)) {
    names = orvek::SlackNames(std::vector<orvek::SlackEvent>{*event});
    (void)event->summaryText(names);
    (void)event->permalinkURL();
  }
  checkRuns(orvek::SlackMrkdwn::inlines(text, names));
  for (const auto& block : orvek::SlackMrkdwn::blocks(text, names)) checkRuns(block.inlines);
  (void)orvek::SlackMrkdwn::plainText(text, names);
  return 0;
}
