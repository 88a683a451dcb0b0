#pragma once

// The creation screen's model: follows the service's creation stream of one VM, feeds its console output into a
// read-only 80 x 24 terminal, and says when the VM is ready (done) or why the build failed. A stream that brings no
// output, or breaks off, is replaced by the stored creation log, fetched once. The log may go (with its screen) while
// a run or a feed waits: the wait then ends in CancellationError and nothing of the log is touched again.
//
//   VMCreationLog log(openStream, fetchLog);
//   co_await log.run("dev", [&] { model.finishCreation(); }, token);
//   log.screenState.get();   // the terminal's newest picture

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

#include "App/Networking/API/ReplyRecords.h"
#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalScreenState.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class VMCreationLog {
 public:
  using OpenStream = std::function<platform::AsyncChannel<CreationStreamEvent>(std::string hostname)>;
  using FetchLog = std::function<QCoro::Task<std::string>(std::string hostname)>;

  VMCreationLog(OpenStream openStream, FetchLog fetchLog);
  VMCreationLog(const VMCreationLog&) = delete;
  VMCreationLog& operator=(const VMCreationLog&) = delete;

  platform::Observed<TerminalScreenState> screenState;
  platform::Observed<std::optional<std::string>> failed;
  platform::Observed<bool> lastByteWasCR{false};
  // How many times the stored log was fetched (at most once per run).
  int storedLogFetches() const { return storedLogFetches_; }

  // Puts a CR before every LF that does not follow one; a CR LF split across two chunks is left alone.
  std::string normalizeLineEndings(std::string_view bytes);
  QCoro::Task<void> feed(std::string bytes);
  QCoro::Task<void> run(std::string hostname, std::function<void()> onDone, platform::CancellationToken token);

  // The visible rows as plain text (trailing blanks dropped), for the read-only grid.
  static std::vector<std::string> rowTexts(const TerminalScreenState& state);

 private:
  QCoro::Task<void> feedStoredLog(const std::string& hostname);

  OpenStream openStream_;
  FetchLog fetchLog_;
  TerminalDriver driver_;
  int storedLogFetches_ = 0;
  // Last: ends first, so no await of the log's coroutines resumes into it.
  platform::TaskScope tasks_;
};

}  // namespace orvek
