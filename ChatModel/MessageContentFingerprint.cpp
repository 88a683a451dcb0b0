/*
 * Reduces a MessageSnapshot to a MessageContentFingerprint and hashes that fingerprint. The
 * constructor replaces long texts by a byte count and a seeded hash, while short fields are copied
 * whole. Because those hashes depend on the process seed, fingerprints compare meaningfully only
 * within one run.
 */
#include "ChatModel/MessageContentFingerprint.h"

#include <limits>

#include "ChatModel/Hashing.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Utf8Contains.h"

namespace orvek {

namespace {

// Clamps before the cast so a size above the signed maximum cannot turn negative.
std::int64_t byteCount(std::size_t n) {
  return static_cast<std::int64_t>(std::min<std::size_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// Zero stands for no iframe: display data is absent, lacks the key or does not decode. The byte
// search spares other messages the decode.
std::int64_t outputIframeHash(const MessageSnapshot& message) {
  if (!message.displayData() || !platform::utf8Contains(*message.displayData(), "output_iframe")) return 0;
  auto data = OutputIframeMemo::data(message.messageID(), *message.displayData());
  if (!data) return 0;
  Hasher h;
  h.combine(utf8Hash(data->html));
  // The presence flag tells a missing title from an empty one.
  h.combine(data->title.has_value());
  if (data->title) h.combine(std::string_view(*data->title));
  h.combine(static_cast<std::uint64_t>(data->libraries.size()));
  for (const auto& library : data->libraries) h.combine(std::string_view(library));
  return h.finalize();
}

}  // namespace

// A missing thinking or tool result text gets count 0 and hash 0, while an empty one gets count 0
// and the hash of an empty string. For the screenshot and tool fields, missing is the same as
// empty or zero.
MessageContentFingerprint::MessageContentFingerprint(const MessageSnapshot& m)
    : messageID(m.messageID()),
      sequenceID(m.sequenceID()),
      endOfTurn(m.endOfTurn().value_or(false)),
      displayTextCount(byteCount(m.displayText().size())),
      displayTextHash(utf8Hash(m.displayText())),
      thinkingTextCount(m.thinkingText() ? byteCount(m.thinkingText()->size()) : 0),
      thinkingTextHash(m.thinkingText() ? utf8Hash(*m.thinkingText()) : 0),
      toolResultTextCount(m.toolResultText() ? byteCount(m.toolResultText()->size()) : 0),
      toolResultTextHash(m.toolResultText() ? utf8Hash(*m.toolResultText()) : 0),
      screenshotPath(m.screenshotPath().value_or(std::string())),
      screenshotWidth(m.screenshotWidth().value_or(0)),
      screenshotHeight(m.screenshotHeight().value_or(0)),
      outputIframeHash(orvek::outputIframeHash(m)),
      isToolUse(m.isToolUse()),
      toolName(m.toolName().value_or(std::string())),
      toolInputSummary(m.toolInputSummary().value_or(std::string())),
      errorRetryable(m.isRetryableError()),
      userDataHash(m.userData() ? utf8Hash(*m.userData()) : 0) {}

// Feeds every field that operator== compares, in a fixed order, since the mixing depends on that
// order.
std::size_t MessageContentFingerprint::hashValue() const {
  Hasher h;
  h.combine(std::string_view(messageID));
  h.combine(sequenceID);
  h.combine(endOfTurn);
  h.combine(displayTextCount);
  h.combine(displayTextHash);
  h.combine(thinkingTextCount);
  h.combine(thinkingTextHash);
  h.combine(toolResultTextCount);
  h.combine(toolResultTextHash);
  h.combine(std::string_view(screenshotPath));
  h.combine(screenshotWidth);
  h.combine(screenshotHeight);
  h.combine(outputIframeHash);
  h.combine(isToolUse);
  h.combine(std::string_view(toolName));
  h.combine(std::string_view(toolInputSummary));
  h.combine(errorRetryable);
  h.combine(userDataHash);
  return static_cast<std::size_t>(h.finalize());
}

}  // namespace orvek
