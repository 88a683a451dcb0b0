/*
 * Turns a VM's creation stream into pictures of a terminal. run() takes events until the build is
 * done, fails, the stream ends or the run is cancelled, and passes output through feed(), which
 * mends line endings, drives the terminal and publishes its snapshot. The stored log takes the
 * same path.
 */
#include "App/VM/Detail/VMCreationLog.h"
#include "App/VM/VMLog.h"

#include <variant>

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

VMCreationLog::VMCreationLog(OpenStream openStream, FetchLog fetchLog)
    : screenState(TerminalDriver::initialScreenState()),
      openStream_(std::move(openStream)),
      fetchLog_(std::move(fetchLog)) {}

// "a\nb\r\n" becomes "a\r\nb\r\n". The last byte is remembered between calls, so "a\r" followed by
// "\n" gets no second CR. A terminal needs the CR because LF alone moves down without returning to
// the first column.
std::string VMCreationLog::normalizeLineEndings(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char previous = lastByteWasCR.peek() ? '\r' : '\0';
  for (char b : bytes) {
    if (b == '\n' && previous != '\r') out.push_back('\r');
    out.push_back(b);
    previous = b;
  }
  const bool endsInCR = !bytes.empty() && bytes.back() == '\r';
  if (lastByteWasCR.peek() != endsInCR) lastByteWasCR.set(endsInCR);
  return out;
}

QCoro::Task<void> VMCreationLog::feed(std::string bytes) {
  std::string normalized = normalizeLineEndings(bytes);
  auto snapshot = co_await tasks_.guard(driver_.feedAndSnapshot(std::move(normalized)));
  // Without a snapshot the last picture stays.
  if (snapshot) screenState.setAlways(std::move(*snapshot));
}

QCoro::Task<void> VMCreationLog::feedStoredLog(const std::string& hostname) {
  if (!fetchLog_) co_return;
  ++storedLogFetches_;
  std::string text;
  try {
    text = co_await tasks_.guard(fetchLog_(hostname));
  } catch (...) {
    // A cancellation goes on to the caller; any other failure is logged and leaves the screen as
    // it was.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "fetchStoredCreationLog");
    co_return;
  }
  if (!text.empty()) co_await feed(std::move(text));
}

QCoro::Task<void> VMCreationLog::run(std::string hostname, std::function<void()> onDone,
                                     platform::CancellationToken token) {
  failed.set(std::nullopt);
  if (!openStream_) co_return;
  auto channel = openStream_(hostname);
  bool sawOutput = false;
  bool broke = false;
  bool cancelled = false;
  try {
    while (true) {
      if (token.isCancelled()) break;
      auto event = co_await tasks_.guard(channel.next(token));
      if (!event) break;
      // The token may be cancelled during the wait; the event that arrived is then dropped.
      if (token.isCancelled()) break;
      if (const auto* output = std::get_if<CreationStreamEvent::Output>(&event->value)) {
        co_await feed(output->bytes);
        sawOutput = true;
      } else if (std::holds_alternative<CreationStreamEvent::Done>(event->value)) {
        if (onDone) onDone();
        // Done and Failed return here, past the stored log.
        co_return;
      } else if (const auto* fail = std::get_if<CreationStreamEvent::Failed>(&event->value)) {
        failed.set(fail->text);
        co_return;
      }
    }
  } catch (const platform::CancellationError&) {
    cancelled = true;
  } catch (...) {
    // The live stream broke off: the stored log stands in for it.
    platform::logCaughtFailure(vmLog(), "creationLogStream");
    broke = true;
  }
  // A cancelled run (its screen is going, and this log with it) touches nothing more.
  if (cancelled || token.isCancelled()) co_return;
  if (broke || !sawOutput) co_await feedStoredLog(hostname);
}

std::vector<std::string> VMCreationLog::rowTexts(const TerminalScreenState& state) {
  std::vector<std::string> rows;
  for (const auto& row : state.cells) {
    std::string text;
    for (const auto& cell : row) {
      // Cells of width 0 add nothing, while other empty cells become a space to keep the columns:
      // "a", "", "b", "" gives "a b".
      if (cell.width == 0) continue;
      text += cell.character.empty() ? std::string(" ") : cell.character;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(std::move(text));
  }
  return rows;
}

}  // namespace orvek
