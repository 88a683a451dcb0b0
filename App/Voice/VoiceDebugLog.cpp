/*
 * Keeps recent voice diagnostics in memory and renders them as plain text. A recorder builds one
 * session at a time, gathering assistant deltas in a buffer that becomes a single entry when the
 * reply is flushed, a user turn or tool call arrives, or the session ends. Ending a session moves
 * it into the log, which drops the oldest beyond its cap. Recorder and log take their times from
 * the same clock, so transcripts and log lines can be compared.
 */
#include "App/Voice/VoiceDebugLog.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

#include <cmath>
#include <utility>

#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The first `limit` grapheme clusters of `text` as a byte prefix.
std::string_view graphemePrefix(std::string_view text, std::size_t limit) {
  // Advances by whole clusters, so a cut never lands inside a multi-byte character. The result is
  // a view into `text` and is valid only as long as its bytes are.
  std::size_t offset = 0;
  for (std::size_t n = 0; n < limit && offset < text.size(); ++n) offset = platform::nextGraphemeBoundary(text, offset);
  return text.substr(0, offset);
}

QDateTime toDateTime(platform::Instant t) {
  // Floor rounds toward the past on both sides of 1970: -0.5 ms becomes -1, where a plain cast
  // would give 0.
  const double ms = std::floor(t.unixSeconds() * 1000.0);
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc());
}

std::string uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

VoiceClock systemVoiceClock() {
  return [] { return platform::WallClock::now(); };
}

std::string voiceIsoTime(platform::Instant t) {
  // The final Z is literal text; it holds because toDateTime builds the value in UTC.
  return toDateTime(t).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

// ---- VoiceSession ----

const char* VoiceSession::kindText(Kind kind) {
  switch (kind) {
    case Kind::user: return "USER";
    case Kind::assistant: return "ASSISTANT";
    case Kind::toolCall: return "TOOL_CALL";
    case Kind::toolResult: return "TOOL_RESULT";
    case Kind::system: return "SYSTEM";
  }
  // Reached only by a value outside the enumerators.
  return "SYSTEM";
}

long long VoiceSession::durationSeconds(platform::Instant now) const {
  const double seconds = endedAt.value_or(now).timeIntervalSince(startedAt);
  // Converting NaN or infinity to an integer is undefined, so such a span counts as 0. A span of
  // 12.9 s gives 12.
  return std::isfinite(seconds) ? static_cast<long long>(std::trunc(seconds)) : 0;
}

std::string VoiceSession::summary(platform::Instant now) const {
  const QString started = toDateTime(startedAt).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return started.toStdString() + "  \u00B7  " + std::to_string(durationSeconds(now)) + "s  \u00B7  " + providerKind;
}

std::string VoiceSession::exportText(platform::Instant now) const {
  std::string out = "# Voice session " + uuidText(id) + "\n";
  out += "started: " + voiceIsoTime(startedAt) + "\n";
  if (endedAt) out += "ended:   " + voiceIsoTime(*endedAt) + "\n";
  out += "provider: " + providerKind + "\n";
  out += "duration_s: " + std::to_string(durationSeconds(now)) + "\n";
  for (const auto& entry : entries) {
    // The line feed leads each entry: after the header it makes the empty line, and later it ends
    // the previous entry. The text therefore has no final line feed once there is an entry.
    out += "\n[" + voiceIsoTime(entry.time) + "] " + kindText(entry.kind) + ": " + entry.text;
  }
  return out;
}

// ---- VoiceDebugLog ----

VoiceDebugLog::VoiceDebugLog(VoiceClock clock) : entries(std::vector<Entry>{}), sessions(std::vector<VoiceSession>{}),
                                                 clock_(std::move(clock)) {}

const char* VoiceDebugLog::levelText(Level level) {
  switch (level) {
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
  }
  return "info";
}

void VoiceDebugLog::log(std::string_view provider, std::string_view message, Level level) {
  platform::assertMainThread();
  Entry entry{QUuid::createUuid(), clock_(), std::string(provider), level, std::string(message)};
  entries.mutate([&](std::vector<Entry>& list) {
    list.push_back(std::move(entry));
    // With 501 entries, 501 - 500 = 1 is erased from the front, where the oldest are.
    if (list.size() > cap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
  });
}

void VoiceDebugLog::addSession(VoiceSession session) {
  platform::assertMainThread();
  sessions.mutate([&](std::vector<VoiceSession>& list) {
    list.push_back(std::move(session));
    if (list.size() > sessionCap) {
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - sessionCap));
    }
  });
}

std::string VoiceDebugLog::exportText() const {
  std::string out;
  bool first = true;
  for (const auto& entry : entries.peek()) {
    if (!first) out += '\n';
    first = false;
    out += voiceIsoTime(entry.time) + " [" + entry.provider + "] [" + levelText(entry.level) + "] " + entry.text;
  }
  return out;
}

// ---- VoiceSessionRecorder ----

VoiceSessionRecorder::VoiceSessionRecorder(VoiceDebugLog& log) : log_(log) {}

void VoiceSessionRecorder::start(std::string providerKind) {
  platform::assertMainThread();
  // Without this, an open transcript would be overwritten below and never reach the log.
  if (current_) end();
  current_ = VoiceSession{QUuid::createUuid(), log_.now(), std::nullopt, std::move(providerKind), {}};
  assistantBuffer_.clear();
}

void VoiceSessionRecorder::append(VoiceSession::Kind kind, std::string text) {
  // Needs an open session; every caller checks `current_` first. The time is that of the append,
  // so an assistant entry carries the moment its buffer was committed, not that of its first
  // delta.
  current_->entries.push_back(VoiceSession::Entry{log_.now(), kind, std::move(text)});
}

void VoiceSessionRecorder::commitAssistant() {
  const auto text = platform::trimmed(assistantBuffer_);
  // A buffer of nothing but whitespace adds no entry, yet is still cleared so that it can't lead
  // the next reply.
  if (!text.empty()) append(VoiceSession::Kind::assistant, std::string(text));
  assistantBuffer_.clear();
}

void VoiceSessionRecorder::system(std::string_view text) {
  if (!current_) return;
  // The assistant buffer is not committed here, so a system line arriving in mid-reply is listed
  // before that reply and doesn't split it.
  append(VoiceSession::Kind::system, std::string(text));
}

void VoiceSessionRecorder::assistantDelta(std::string_view delta) {
  if (!current_) return;
  assistantBuffer_ += delta;
}

void VoiceSessionRecorder::flushAssistant() {
  if (!current_) return;
  commitAssistant();
}

void VoiceSessionRecorder::user(std::string_view transcript) {
  if (!current_) return;
  const auto text = platform::trimmed(transcript);
  // Checked before the commit, so a blank transcript doesn't break a running reply in two.
  if (text.empty()) return;
  // The pending reply goes in first, which keeps the entries in the order of the conversation.
  commitAssistant();
  append(VoiceSession::Kind::user, std::string(text));
}

void VoiceSessionRecorder::toolCall(std::string_view name, std::string_view arguments) {
  if (!current_) return;
  commitAssistant();
  // Empty arguments are shown as an empty object: a tool named "search" gives "search {}".
  append(VoiceSession::Kind::toolCall, std::string(name) + " " + (arguments.empty() ? "{}" : std::string(arguments)));
}

void VoiceSessionRecorder::toolResult(std::string_view name, std::string_view result) {
  if (!current_) return;
  std::string text = std::string(name) + " \u2192 ";
  const auto kept = graphemePrefix(result, toolResultLimit);
  text += kept;
  // `kept` is a prefix of `result`, so comparing byte sizes tells whether anything was cut. A
  // result of exactly 2000 clusters gets no mark.
  if (kept.size() < result.size()) text += "\u2026[truncated]";
  append(VoiceSession::Kind::toolResult, std::move(text));
}

void VoiceSessionRecorder::end() {
  if (!current_) return;
  // Must run while the session is still open, since the last reply is appended to it.
  commitAssistant();
  current_->endedAt = log_.now();
  VoiceSession finished = std::move(*current_);
  // Moving from the value leaves the optional engaged, so it is reset explicitly. This happens
  // before the hand-over, so anything addSession triggers finds no session open.
  current_.reset();
  assistantBuffer_.clear();
  log_.addSession(std::move(finished));
}

}  // namespace orvek
