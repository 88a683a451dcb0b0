#pragma once

// The place a composer dictation belongs to (account, VM, conversation), and the state holders of a dictation
// recorder: its published state and levels, its store folder and its audio journal.
//
//   auto ctx = DictationContext::decode(R"({"accountID":"a","vmName":"vm"})");   // conversationID absent
//   std::string json = ctx->encode();                                           // no null is written

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Observation.h"

namespace boost::json {
class value;
}

namespace platform {
class JsonValue;
}

namespace orvek {

struct DictationContext {
  std::string accountID;
  std::string vmName;
  std::optional<std::string> conversationID;

  friend bool operator==(const DictationContext&, const DictationContext&) = default;

  // JSON text: "accountID" and "vmName" required strings, "conversationID" optional; other keys ignored. Throws
  // platform::JsonError on anything else.
  static DictationContext decode(std::string_view json);
  static std::optional<DictationContext> decodeIfValid(std::string_view json);
  std::string encode() const;
};

void fromJson(const platform::JsonValue& json, DictationContext& out);
boost::json::value toJson(const DictationContext& context);

// The recorder's published state; it only ever idles here.
class DictationRecorder {
 public:
  enum class State { idle };
  platform::Observed<State> state{State::idle};
  platform::Observed<std::vector<float>> levels;
};

class DictationStore {
 public:
  DictationStore(std::filesystem::path root, std::shared_ptr<void> io) : root(std::move(root)), io(std::move(io)) {}
  std::filesystem::path root;
  std::shared_ptr<void> io;
};

// Owns an open journal file descriptor (negative: none) and closes it when released.
class DictationAudioJournal {
 public:
  DictationAudioJournal(std::filesystem::path url, int fd) : url(std::move(url)), fd(fd) {}
  DictationAudioJournal(const DictationAudioJournal&) = delete;
  DictationAudioJournal& operator=(const DictationAudioJournal&) = delete;
  ~DictationAudioJournal();

  std::filesystem::path url;
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  int fd = -1;
};

}  // namespace orvek

template <>
struct std::hash<orvek::DictationContext> {
  std::size_t operator()(const orvek::DictationContext& c) const noexcept;
};
