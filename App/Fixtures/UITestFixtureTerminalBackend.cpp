/*
 * Plays a shell without a process behind it and keeps the session names that the shell and the
 * session routes share. Typed text gathers in the line buffer through send(); Enter interprets
 * that line, clears it and answers with a new prompt. The shell's output goes through emit(),
 * which checks the connection and the handler at delivery, not at the time of the call. The
 * session list sits behind one mutex, and its readers and writers go through current(), which
 * first merges in the settings.
 */
#include "App/Fixtures/UITestFixtureTerminalBackend.h"

#include <algorithm>
#include <charconv>

#include "App/Fixtures/FixtureJson.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

constexpr char kESC = '\x1b';

// The count of a "seq" command: an optional sign, then digits only; anything else, or an overflow, gives 0.
long long seqCount(std::string_view rest) {
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    // The sign is taken off by hand because std::from_chars does not accept a leading plus.
    rest.remove_prefix(1);
  }
  // A lone sign leaves nothing and gives 0. The digit check also stops "+-5", whose second sign
  // std::from_chars would accept.
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  long long value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end != rest.data() + rest.size()) return 0;
  // A negative count, such as -5, makes the loop in send() print no numbers.
  return negative ? -value : value;
}

// The text with every CR followed by an LF.
std::string withLineFeeds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out.push_back(c);
    if (c == '\r') out.push_back('\n');
  }
  return out;
}

bool listContains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The names of a comma-separated setting, trimmed of spaces and tabs, empty pieces dropped.
std::vector<std::string> FixtureTerminalSessions::names(std::string_view key) const {
  const std::string text = defaults_->stringForKey(key).value_or("");
  std::vector<std::string> names;
  std::size_t start = 0;
  // With "main, logs" the pieces start at 0 and 5; the missing second comma is clamped to the
  // length 10, so start becomes 11 and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece(text.data() + start, comma - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) names.emplace_back(piece);
    start = comma + 1;
  }
  return names;
}

// The reference points into the shared map, so the caller must keep the lock for as long as it
// uses the list.
std::vector<std::string>& FixtureTerminalSessions::current(const std::string& vm) {
  auto it = byVM_.find(vm);
  // The starting setting is read once per VM; later changes to it do not affect a list that
  // already exists.
  if (it == byVM_.end()) it = byVM_.emplace(vm, names("UITest.TerminalSessions")).first;
  auto& list = it->second;
  for (auto& name : names("UITest.TerminalSessionsAddedElsewhere")) {
    if (!listContains(list, name)) list.push_back(std::move(name));
  }
  const auto closed = names("UITest.TerminalSessionsClosedElsewhere");
  // Removal comes after the additions, so a name in both settings ends up absent.
  std::erase_if(list, [&](const std::string& name) { return listContains(closed, name); });
  return list;
}

std::vector<std::string> FixtureTerminalSessions::list(const std::string& vm) {
  const std::lock_guard lock(mutex_);
  return current(vm);
}

void FixtureTerminalSessions::add(const std::string& name, const std::string& vm) {
  const std::lock_guard lock(mutex_);
  auto& list = current(vm);
  if (!listContains(list, name)) list.push_back(name);
}

bool FixtureTerminalSessions::close(const std::string& name, const std::string& vm) {
  const std::lock_guard lock(mutex_);
  // The settings are merged first, so a session already closed elsewhere counts as not listed and
  // gives false.
  auto& list = current(vm);
  const auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

std::string FixtureTerminalSessions::listJSON(const std::string& vm) {
  // list() takes the lock itself and std::mutex is not recursive, so this method must not hold it
  // here.
  const auto sessionNames = list(vm);
  boost::json::array sessions;
  for (const auto& name : sessionNames) sessions.push_back(boost::json::object{{"name", fixture::jsonString(name)}});
  return fixture::writeSorted(boost::json::object{{"sessions", std::move(sessions)}});
}

UITestFixtureTerminalBackend::UITestFixtureTerminalBackend(std::shared_ptr<FixtureTerminalSessions> sessions,
                                                           std::string vmName, std::string sessionName)
    : sessions_(std::move(sessions)), vmName_(std::move(vmName)), sessionName_(std::move(sessionName)) {}

UITestFixtureTerminalBackend::~UITestFixtureTerminalBackend() = default;

// emit() looks the handler up at delivery, so one set after connect() still gets the greeting if
// the main queue has not run it yet.
void UITestFixtureTerminalBackend::setOnOutput(OutputHandler handler) { onOutput_ = std::move(handler); }

void UITestFixtureTerminalBackend::setOnDisconnect(DisconnectHandler handler) { onDisconnect_ = std::move(handler); }

// ESC ] 0 ; text BEL is the terminal sequence that sets the window title; session "main" on
// "alpha" shows as "main@alpha: ~".
std::string UITestFixtureTerminalBackend::titleSequence(const std::string& session, const std::string& vm) {
  return std::string(1, kESC) + "]0;" + session + "@" + vm + ": ~\x07";
}

std::string UITestFixtureTerminalBackend::banner(const std::string& session, const std::string& vm) {
  return "Fixture terminal: session " + std::string(1, kESC) + "[1m" + session + kESC + "[0m on " + vm + "\r\n";
}

std::string UITestFixtureTerminalBackend::prompt(const std::string& session) {
  return std::string(1, kESC) + "[32m" + session + kESC + "[0m:~$ ";
}

void UITestFixtureTerminalBackend::connect() {
  connected_ = true;
  sessions_->add(sessionName_, vmName_);
  emit(titleSequence(sessionName_, vmName_) + banner(sessionName_, vmName_) + prompt(sessionName_));
}

void UITestFixtureTerminalBackend::close() { connected_ = false; }

void UITestFixtureTerminalBackend::send(const std::string& text) {
  if (!connected_) return;
  // Only a text that is exactly one CR counts as Enter; a CR inside a longer text is stored and
  // echoed like the rest.
  if (text == "\r") {
    long long count = 0;
    // A line that does not begin with "seq " leaves the count at 0 and gets just a new prompt.
    if (line_.starts_with("seq ")) count = seqCount(std::string_view(line_).substr(4));
    line_.clear();
    std::string out = "\r\n";
    for (long long n = 1; n <= std::min(count, kMaxSeqCount); ++n) out += std::to_string(n) + "\r\n";
    out += prompt(sessionName_);
    emit(std::move(out));
    return;
  }
  if (text == "\x7f") {
    if (!line_.empty()) {
      // Drop the last user-visible character, not just its last byte.
      std::size_t lastStart = 0;
      // For "n" followed by a two-byte accented letter the starts are 0 and 1, so erasing from 1
      // removes both bytes of the letter.
      for (std::size_t at = 0; at < line_.size(); at = platform::nextGraphemeBoundary(line_, at)) lastStart = at;
      line_.erase(lastStart);
    }
    emit(std::string(kErase));
    return;
  }
  line_ += text;
  emit(withLineFeeds(text));
}

void UITestFixtureTerminalBackend::resize(std::uint16_t, std::uint16_t) {}

QCoro::Task<bool> UITestFixtureTerminalBackend::ping(platform::Duration) {
  ++pings_;
  co_return true;
}

void UITestFixtureTerminalBackend::emit(std::string text) {
  // The closure owns the text because the caller's string is gone when the main queue runs it.
  platform::postToMain(tasks_.bind([this, bytes = std::move(text)]() mutable {
    if (!connected_ || !onOutput_) return;
    onOutput_(std::move(bytes));
  }));
}

}  // namespace orvek
