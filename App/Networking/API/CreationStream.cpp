/*
 * Bytes arrive in chunks of any size and are gathered in a line buffer until a line feed completes
 * the line. Each completed line either adds to the current event or, when empty, closes it and
 * hands the result to the sink synchronously, inside the push or finish call. Byte counts are kept
 * apart from the text, so the caller's progress also covers comments and ignored fields.
 */
#include "App/Networking/API/CreationStream.h"

#include <cstring>

#include "DrevanWire/SSE.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

[[noreturn]] void failOverflow(std::size_t limit) {
  throw DrevanWire::SSEBufferOverflow("creation stream: a line or an event passed " + std::to_string(limit) +
                                      " bytes");
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

CreationStreamReader::CreationStreamReader(Sink sink, std::size_t maxBufferedBytes)
    : sink_(std::move(sink)), maxBufferedBytes_(maxBufferedBytes) {}

std::int64_t CreationStreamReader::push(std::string_view bytes) {
  std::int64_t completed = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
    appendToLine(p, static_cast<std::size_t>(lineEnd - p));
    // The count survives between calls. If "data: TQ" and "==\r\n" come as two chunks, the first
    // push returns 0 and the second returns 12, with both line end bytes included.
    pendingByteCount_ += lineEnd - p;
    if (lineEnd == end) break;
    pendingByteCount_ += 1;  // the line feed
    completed += pendingByteCount_;
    pendingByteCount_ = 0;
    endLine(true);
    p = lineEnd + 1;
  }
  return completed;
}

std::int64_t CreationStreamReader::finish() {
  // The last line must be handled before the flush, since it may carry the final data of the
  // pending event.
  if (!lineBuffer_.empty()) endLine(false);
  flushEvent();
  const std::int64_t rest = pendingByteCount_;
  pendingByteCount_ = 0;
  return rest;
}

void CreationStreamReader::appendToLine(const char* data, std::size_t size) {
  // The subtraction cannot wrap, because the buffer never grows past the limit. A line of exactly
  // the limit passes, and a CR that is dropped later still counts here.
  if (size > maxBufferedBytes_ - lineBuffer_.size()) failOverflow(maxBufferedBytes_);
  lineBuffer_.append(data, size);
}

void CreationStreamReader::endLine(bool dropFinalCR) {
  std::string_view raw(lineBuffer_);
  if (dropFinalCR && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  const std::string line = platform::repairedUtf8(raw);
  lineBuffer_.clear();  // keeps its capacity for the next line
  handleLine(line);
}

void CreationStreamReader::handleLine(std::string_view line) {
  if (line.empty()) {
    flushEvent();
    return;
  }
  if (line.starts_with(':')) return;
  if (line.starts_with("event:")) {
    eventName_ = std::string(platform::trimmed(line.substr(6), platform::CharacterSet::whitespaces));
    return;
  }
  if (line.starts_with("data:")) {
    std::string_view value = line.substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    // The 1 is the LF that will join this line to the one before, so dataBytes_ equals the exact
    // payload length: "QUJD" and "REVG" give 4 + 1 + 4 = 9.
    const std::size_t joined = dataBytes_ + (dataLines_.empty() ? 0 : 1) + value.size();
    if (joined > maxBufferedBytes_) failOverflow(maxBufferedBytes_);
    dataBytes_ = joined;
    dataLines_.emplace_back(value);
  }
  // Any other field (id, retry) or text without a field name is ignored.
}

void CreationStreamReader::flushEvent() {
  if (!dataLines_.empty()) {
    std::string payload;
    payload.reserve(dataBytes_);
    for (std::size_t i = 0; i < dataLines_.size(); ++i) {
      if (i > 0) payload += '\n';
      payload += dataLines_[i];
    }
    if (eventName_ == "done") {
      if (sink_) sink_(CreationStreamEvent::done(std::move(payload)));
    } else if (eventName_ == "fail") {
      if (sink_) sink_(CreationStreamEvent::failed(std::move(payload)));
    } else if (eventName_.empty()) {
      auto bytes = strictBase64(payload);
      if (bytes && sink_) sink_(CreationStreamEvent::output(bytes->toStdString()));
    }
  }
  // The name is cleared even when no data came, so it cannot carry over to the next event.
  eventName_.clear();
  dataLines_.clear();
  dataBytes_ = 0;
}

std::optional<QByteArray> CreationStreamReader::strictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two final "=" count as padding. "TWE=" has three characters checked, while in "TQ=A"
  // the "=" is not at the end and fails the alphabet check.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isBase64Character(text[i])) return std::nullopt;
  }
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(decoded.decoded);
}

}  // namespace orvek
