// Test support of the realtime session: tools with a fake weather tool, and speech made with espeak-ng for the
// audio engine's injected source (the stand-in realtime service is TestSupport's FakeRealtimeService).
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <boost/json.hpp>

#include <memory>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "App/Voice/AudioIO.h"
#include "App/Voice/VoiceDebugLog.h"
#include "App/VoiceMode/OpenAIRealtimeProvider.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/FakeRealtimeService.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"

namespace voicemodetest {

// The session's tools: a fake weather tool, an end_call tool and a locked long-tail tool that `unlock` enables.
class FakeTools final : public orvek::VoiceSessionTools {
 public:
  FakeTools(orvek::VoiceContext context, bool none = false) : none(none), context_(std::move(context)) {}
  // Worked out from the flags on each call, so a test can flip `unlocked` midway. With `none` set
  // and `unlocked` true, the list holds just "distill_conversation".
  std::vector<std::string> activeToolNames() const override {
    std::vector<std::string> names;
    if (!none) names = {"get_weather", "end_call"};
    if (unlocked) names.push_back("distill_conversation");
    return names;
  }
  // Built from activeToolNames(), so the offered definitions and the names cannot disagree.
  boost::json::array toolsJSON() const override {
    boost::json::array out;
    for (const auto& name : activeToolNames()) {
      out.push_back(boost::json::object{{"type", "function"},
                                        {"name", name},
                                        {"description", "d"},
                                        {"parameters", boost::json::object{{"type", "object"}}}});
    }
    return out;
  }
  // The parameters are taken by value, so they live in the coroutine's frame. Each call is
  // recorded before it is answered, unknown tools included, which lets tests check the count and
  // the arguments by index.
  QCoro::Task<std::string> call(std::string name, boost::json::object arguments) override {
    calls.push_back({name, arguments});
    if (name == "end_call") {
      // The handler runs before the output is returned, so the session knows the call is ending by
      // the time it gets the result. The check matters because calling an empty std::function
      // throws.
      if (context_.onEndCall) context_.onEndCall();
      co_return std::string(R"({"ok":true})");
    }
    if (name == "get_weather") {
      boost::json::object answer{{"temp", 21}};
      // Echoing the city proves the arguments arrived: {"city":"Oslo"} gives
      // {"temp":21,"city":"Oslo"}, and empty arguments give the temperature alone.
      if (const auto* city = arguments.if_contains("city")) answer["city"] = *city;
      co_return boost::json::serialize(answer);
    }
    co_return std::string(R"({"error":"unknown tool: )" + name + "\"}");
  }
  // Handlers are kept in public members for tests to invoke. Setting `unlocked` notifies nobody by
  // itself; the test must call onToolsChanged afterwards.
  void setOnToolsChanged(std::function<void()> handler) override { onToolsChanged = std::move(handler); }
  void setOnSpeedChanged(std::function<void(double)> handler) override { onSpeedChanged = std::move(handler); }

  bool none = false;  // no core tools
  bool unlocked = false;
  std::vector<std::pair<std::string, boost::json::object>> calls;
  std::function<void()> onToolsChanged;
  std::function<void(double)> onSpeedChanged;

 private:
  orvek::VoiceContext context_;
};

// Speech at 24 kHz mono, 16-bit, made with espeak-ng and sox; empty without them.
inline std::string speechWav(const std::string& folder) {
  const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
  const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
  // Callers take the empty path as the sign to skip their test, so a missing program is not a
  // failure.
  if (espeak.isEmpty() || sox.isEmpty()) return {};
  const std::string raw = folder + "/espeak.wav";
  const std::string wav = folder + "/speech.wav";
  // sox runs only if espeak-ng exited with 0, since it reads the file made there and converts it
  // to the session's rate, channel count and sample width.
  const bool made = QProcess::execute(espeak, {QStringLiteral("-w"), QString::fromStdString(raw),
                                               QStringLiteral("What needs my attention?")}) == 0 &&
                    QProcess::execute(sox, {QString::fromStdString(raw), QStringLiteral("-r"), QStringLiteral("24000"),
                                            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                            QStringLiteral("16"), QString::fromStdString(wav)}) == 0;
  return made ? wav : std::string();
}

// The 16-bit samples of a WAV file's data chunk.
inline std::size_t wavDataBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray bytes = file.readAll();
  // The chunks begin after the 12-byte RIFF header: "RIFF", a size and "WAVE".
  qsizetype at = 12;
  // A chunk's id and size take 8 bytes; fewer left over end the search.
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    // Copied rather than read through a cast pointer, which need not be aligned.
    std::memcpy(&size, bytes.constData() + at + 4, 4);
    // The declared size is capped at the bytes really present: a chunk claiming 5000 with 3000
    // left counts as 3000. The result is in bytes, two per 16-bit sample.
    if (bytes.mid(at, 4) == "data") return std::min<std::size_t>(size, static_cast<std::size_t>(bytes.size() - at - 8));
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + static_cast<qsizetype>(size) + (size & 1);
  }
  // A file without a data chunk gives 0, the same as one that cannot be opened.
  return 0;
}

// Matches the whole text; for lines with a varying tail use loggedCount.
inline bool logged(const orvek::VoiceDebugLog& log, const std::string& provider, const std::string& text) {
  for (const auto& e : log.entries.peek()) {
    if (e.provider == provider && e.text == text) return true;
  }
  return false;
}
// rfind from position 0 can match only at the start, making this a prefix test. An empty prefix
// therefore counts all of the provider's lines.
inline std::size_t loggedCount(const orvek::VoiceDebugLog& log, const std::string& provider, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& e : log.entries.peek()) n += e.provider == provider && e.text.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace voicemodetest
