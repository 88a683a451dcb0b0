#pragma once

// The diagnostic log of live calls: every step of a call as one timestamped line ("09:15:45.180Z +42.1s hung up"),
// the 400 newest in memory for the call panel, each call's lines in a file of its own under "live-calls" in the
// app-data folder (the ten newest files kept), and the lines marked remote, up to the first " | ", sent to the
// remote log as "live-call: ..." with the call's "vm" and "conversation_id". File work runs on a private serial
// executor, never on the main thread. The controller owns the app's one log.
//
// File names are the call's UTC start stamp, "-", a safe form of the conversation id ("/" and other path
// characters replaced, no leading "."), and ".log"; a second call of the same conversation within the same second
// gets "-2", "-3"... so it never empties the first call's file. Files and the folder are owner-only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppCore/LiveCallTarget.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"
#include "Platform/SerialExecutor.h"

namespace platform {
class Scheduler;
}

namespace orvek {

class LiveCallLog {
 public:
  using Attributes = std::map<std::string, std::string>;
  // Receives the remote copy of a line; warn picks the level.
  using RemoteSink = std::function<void(bool warn, const std::string& message, const Attributes& attrs)>;

  static constexpr std::size_t maxLines = 400;
  static constexpr std::size_t keptFiles = 10;

  // `folder`: where the call files go (normally logsFolder()); `clock` stamps the lines and must outlive the log.
  LiveCallLog(std::filesystem::path folder, RemoteSink remote, platform::Scheduler& clock);
  ~LiveCallLog();
  LiveCallLog(const LiveCallLog&) = delete;
  LiveCallLog& operator=(const LiveCallLog&) = delete;

  // "live-calls" under the app-data folder, else under the temporary folder.
  static std::filesystem::path logsFolder();
  // The file-name form of a conversation id.
  static std::string safeFileComponent(const std::string& conversationID);

  void begin(const LiveCallTarget& target);
  void log(const std::string& message, bool remote, bool warn);

  platform::Observed<std::vector<std::string>> lines;
  platform::Observed<std::optional<std::filesystem::path>> fileURL;

  // Blocks until the file work queued so far has run (the share control and tests).
  void waitForFileWork();

 private:
  static void prepareFile(const std::filesystem::path& folder, const std::filesystem::path& file);
  static void appendToFile(const std::string& line, const std::filesystem::path& file);

  std::filesystem::path folder_;
  RemoteSink remote_;
  platform::Scheduler& clock_;
  Attributes remoteAttrs_;
  platform::Instant started_;
  std::set<std::string> usedNames_;
  std::unique_ptr<platform::SerialExecutor> io_;
};

}  // namespace orvek
