// Program-status escape payloads: whatever a program writes after "ESC ] 7501 ;", the parser never reads out of
// range, and every report it accepts keeps the limits the status board and the notifications rely on.

#include <string>

#include "App/TerminalCore/ProgramStatus.h"
#include "App/TerminalCore/ProgramStatusSequence.h"
#include "Platform/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Walks the text one decoded scalar at a time and stops at the first C0 control, DEL or C1
// control, so tab and newline count too. Testing bytes instead would misfire: À is C3 80, whose
// second byte lies in 0x80 to 0x9F, while its scalar 0xC0 does not.
bool hasControl(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = platform::decodeUtf8(text, at);
    if (decoded.scalar < 0x20 || (decoded.scalar >= 0x7F && decoded.scalar <= 0x9F)) return true;
    at += decoded.length;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace seq = orvek::ProgramStatusSequence;
  const std::string_view payload = orvekfuzz::text(data, size);
  const seq::Parsed parsed = seq::parse(payload);
  if (parsed.outcome == seq::Outcome::report) {
    const auto& r = parsed.record;
    orvekfuzz::check(r.state >= 0 && r.state <= 5, "state out of range");
    orvekfuzz::check(r.kind >= 0 && r.kind <= 3, "kind out of range");
    // Unlike state and kind, progress may also be -1, one below its 0 to 100 range.
    orvekfuzz::check(r.progress >= -1 && r.progress <= 100, "progress out of range");
    orvekfuzz::check(r.id.size() <= seq::kMaxIDBytes, "id too long");
    orvekfuzz::check(r.app.size() <= seq::kMaxAppBytes, "app too long");
    orvekfuzz::check(r.title.size() <= seq::kMaxTitleDecodedBytes, "title too long");
    orvekfuzz::check(r.message.size() <= seq::kMaxMessageDecodedBytes, "message too long");
    // Validity comes first, so hasControl walks only well-formed text.
    orvekfuzz::check(platform::isValidUtf8(r.title) && !hasControl(r.title), "title carries controls");
    orvekfuzz::check(platform::isValidUtf8(r.message) && !hasControl(r.message), "message carries controls");

    // A board fed with the report stays within its bounds.
    orvek::ProgramStatusBoard board;
    // The board is new for each report, so nothing carries over from an earlier input.
    board.apply(seq::report(r));
    if (const auto current = board.current()) {
      // The board's limits count graphemes, while the record's limits above count bytes. An absent
      // title counts as empty and passes.
      orvekfuzz::check(platform::graphemeCount(current->title.value_or("")) <= 80, "board title too long");
      orvekfuzz::check(platform::graphemeCount(current->message.value_or("")) <= 200, "board message too long");
    }
  } else if (parsed.outcome == seq::Outcome::query) {
    orvekfuzz::check(payload == "?", "query from another payload");
  } else if (parsed.outcome == seq::Outcome::tooLong) {
    // Checked in one direction only: a refusal needs at least kMaxPayloadBytes bytes, but a
    // payload that long may end in another outcome without failing here.
    orvekfuzz::check(payload.size() >= seq::kMaxPayloadBytes, "short payload refused as too long");
  }
  return 0;
}
