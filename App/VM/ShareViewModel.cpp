/*
 * Turns share operations into command lines, sends them through the API client and publishes the
 * decoded state for observers. A change takes one path: its line is built, with a thrown refusal
 * kept as text, then sent unless refused, and then load() reads the state afresh whether or not
 * the send worked. The URL choice works on the state last loaded, so it must run after a load. The
 * free functions for ports, tokens and counts hold no state, and the sharing views use them too.
 * Loads and changes keep the model alive through shared_from_this(), so it has to be owned by a
 * shared_ptr, as make() arranges.
 */
#include "App/VM/ShareViewModel.h"

#include <algorithm>

#include <charconv>
#include <exception>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/RemoteLog.h"
#include "App/Networking/URLBuilder.h"
#include "App/VM/VMLog.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, ShareLink& out) {
  auto o = json.object();
  out.token = o.required<std::string>("token");
  out.createdAt = o.required<std::string>("created_at");
  out.useCount = o.required<std::int64_t>("use_count");
  out.lastUsedAt = o.optional<std::string>("last_used_at");
}

void fromJson(const platform::JsonValue& json, ShareInfo& out) {
  auto o = json.object();
  out.vmName = o.required<std::string>("vm_name");
  out.status = o.required<std::string>("status");
  out.port = o.required<std::int64_t>("port");
  out.url = o.required<std::string>("url");
  out.links = o.required<std::vector<ShareLink>>("links");
}

namespace ShareCommands {

namespace {

// The name is checked first and quoted second, so a refused name throws before there is a command
// line. A name such as dev comes out as 'dev'.
std::string vmWord(std::string_view vmName) { return CommandLine::quoted(CommandLine::vmName(vmName)); }

}  // namespace

std::string show(std::string_view vmName) { return "share show " + vmWord(vmName) + " --json"; }

std::string setPublic(std::string_view vmName, bool makePublic) {
  return std::string(makePublic ? "share set-public " : "share set-private ") + vmWord(vmName) + " --json";
}

std::string port(std::string_view vmName, std::int64_t port) {
  // The port needs no quoting: std::to_string yields digits with at most a leading minus, so it
  // cannot split into two words.
  return "share port " + vmWord(vmName) + " " + std::to_string(port) + " --json";
}

std::string addLink(std::string_view vmName) { return "share add-link " + vmWord(vmName) + " --json"; }

std::string removeLink(std::string_view vmName, std::string_view token) {
  return "share remove-link " + vmWord(vmName) + " " + CommandLine::argument(token, "share token") + " --json";
}

}  // namespace ShareCommands

std::optional<QUrl> shareLinkURL(const std::string& url, const std::string& token) {
  return URLBuilder::addingShareQuery(url, token);
}

// The sign is taken off by hand because std::from_chars accepts a minus but no plus. "+8080"
// becomes 8080; "-8080" is read as a number too and then fails the range test.
std::optional<std::int64_t> sharePortFromText(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checked before from_chars, which would take the second sign of "+-5" once the first is
  // stripped. It also turns down blanks and trailing letters.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;  // beyond 64 bits
  // Cannot overflow: the parsed value lies between 0 and the largest 64-bit integer, whose
  // negation still fits.
  if (negative) value = -value;
  if (value < 3000 || value > 9999) return std::nullopt;
  return value;
}

// Accepts exactly what sharePortFromText accepts, since it asks that function first; the rest only
// picks the sentence. "" asks for a port, "80a" and a lone "-" get the digits sentence, and "80",
// "-5" or a number too long for 64 bits get the range sentence. The empty test must precede
// digits.front().
std::optional<std::string> sharePortRefusal(std::string_view text) {
  if (sharePortFromText(text)) return std::nullopt;
  if (text.empty()) return "Enter a port from 3000 to 9999.";
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  // std::all_of is true for an empty range, so a lone sign needs the separate emptiness test.
  const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number) return "A port is a whole number from 3000 to 9999, in digits only.";
  return "The port must be from 3000 to 9999.";
}

std::string shareUseCountText(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " use" : " uses");
}

std::string shortenedShareToken(std::string_view token) {
  // Twelve characters, not bytes: a multi-byte character is never cut.
  const QString text = QString::fromUtf8(token.data(), static_cast<qsizetype>(token.size()));
  // `end` counts UTF-16 units while `taken` counts characters. If one of the first twelve is a
  // surrogate pair, `end` stops at 13.
  qsizetype end = 0;
  for (int taken = 0; taken < 12 && end < text.size(); ++taken) {
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
  }
  return text.left(end).toStdString() + "\u2026";
}

std::shared_ptr<ShareViewModel> ShareViewModel::make(std::string vmName, std::shared_ptr<APIClient> api, InfoLog log) {
  // The constructor is private, so std::make_shared could not reach it; a member function can use
  // new.
  return std::shared_ptr<ShareViewModel>(new ShareViewModel(std::move(vmName), std::move(api), std::move(log)));
}

ShareViewModel::ShareViewModel(std::string vmName, std::shared_ptr<APIClient> api, InfoLog log)
    : vmName_(std::move(vmName)), api_(std::move(api)), log_(std::move(log)) {
  // After this log_ can be called without a test, which change() relies on.
  if (!log_) {
    log_ = [](std::string message, std::map<std::string, std::string> attributes) {
      RemoteLog::info(std::move(message), std::move(attributes));
    };
  }
}

bool ShareViewModel::isPublic() const {
  const auto& current = info.peek();
  return current && current->status == "public";
}

QCoro::Task<void> ShareViewModel::load() {
  // A coroutine keeps just a bare `this`; this pointer holds the model alive while the reply is
  // awaited, even if the sheet lets go of it.
  const auto self = shared_from_this();
  isLoading.set(true);
  error.set(std::nullopt);
  std::optional<ShareInfo> reply;
  std::optional<std::string> failure;
  try {
    // Built inside the try, so a refused VM name ends up in `error` just as a failed request does.
    const std::string line = ShareCommands::show(vmName_);
    reply = co_await api_->execJSON<std::optional<ShareInfo>>(line);
  } catch (...) {
    // Comes before the logging, so a cancellation is not recorded or shown as a failed load.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Loading the VM's sharing");
    failure = platform::currentErrorText();
  }
  if (failure) {
    error.set(std::move(failure));
  } else {
    info.set(std::move(reply));
  }
  isLoading.set(false);
}

// `build` runs before this returns, so the callers' lambdas may capture their parameters by
// reference.
ShareViewModel::Command ShareViewModel::command(const std::function<std::string()>& build) {
  Command out;
  try {
    out.line = build();
  } catch (...) {
    // Nothing that must not reach the command shell is sent; the change fails with the reason.
    platform::logCaughtFailure(vmLog(), "Building a share command");
    out.refusal = platform::currentErrorText();
  }
  return out;
}

QCoro::Task<void> ShareViewModel::change(Command command, bool logPublic) {
  const auto self = shared_from_this();
  // Stays set through the reload, so observers see the change as finished only once the new state,
  // or the error, is in place.
  isBusy.set(true);
  // A refused command skips the send but goes through the same reload and error steps as one that
  // failed on the way.
  std::optional<std::string> failure = command.refusal;
  if (!failure) {
    try {
      co_await api_->exec(command.line);
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(vmLog(), "Changing the VM's sharing");
      failure = platform::currentErrorText();
    }
  }
  // Logged before the reload, so a reload that fails cannot lose the entry for a change that did
  // succeed.
  if (!failure && logPublic) {
    log_("VM public sharing enabled", {{"kind", "share-public-enabled"}, {"vm", vmName_}});
  }
  // Awaited outside the handler, as C++ allows no co_await in a catch block. If the change worked
  // and this reload fails, the error set by load() stays.
  co_await load();
  // The reload cleared `error`; the failed change is what the sheet must show.
  if (failure) error.set(std::move(failure));
  isBusy.set(false);
}

// Each command is built into a named value before the change is awaited: no temporary lives in the co_await.
QCoro::Task<void> ShareViewModel::setPublic(bool makePublic, bool recordEvent) {
  const Command line = command([&] { return ShareCommands::setPublic(vmName_, makePublic); });
  co_await change(line, makePublic && recordEvent);
}

QCoro::Task<void> ShareViewModel::setPort(std::int64_t port) {
  const Command line = command([&] { return ShareCommands::port(vmName_, port); });
  co_await change(line, false);
}

QCoro::Task<void> ShareViewModel::addLink() {
  const Command line = command([&] { return ShareCommands::addLink(vmName_); });
  co_await change(line, false);
}

QCoro::Task<void> ShareViewModel::removeLink(std::string token) {
  const Command line = command([&] { return ShareCommands::removeLink(vmName_, token); });
  co_await change(line, false);
}

std::optional<QUrl> ShareViewModel::chosenURL() const {
  const auto& current = info.peek();
  if (!current) return std::nullopt;
  // Being public wins over having links: a public VM with three links still gives the URL without
  // a token.
  if (!isPublic() && !current->links.empty()) return shareLinkURL(current->url, current->links.front().token);
  // Strict parsing refuses a malformed URL, where Qt's tolerant mode would try to repair it.
  QUrl plain(QString::fromStdString(current->url), QUrl::StrictMode);
  if (!plain.isValid() || plain.isEmpty()) return std::nullopt;
  return plain;
}

QCoro::Task<std::optional<QUrl>> ShareViewModel::shareURL() {
  const auto self = shared_from_this();
  const auto& current = info.peek();
  // With no state loaded yet, isPublic() is false and there are no links, so this falls through to
  // adding one, whose reload also fills `info`.
  if (isPublic() || (current && !current->links.empty())) co_return chosenURL();
  co_await addLink();
  // Reads `info` again, because the reload may have replaced the value that `current` refers to.
  co_return chosenURL();
}

}  // namespace orvek
