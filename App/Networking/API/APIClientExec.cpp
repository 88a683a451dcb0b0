#include "App/Networking/API/APIClient.h"

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/CommandLine.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Networking/API/SharedVMStore.h"
#include <algorithm>

#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek {

using DrevanKit::APIError;
using platform::UrlRequest;

QCoro::Task<QByteArray> APIClient::exec(std::string commandLine) const {
  auto request = makeRequest(serviceURL("/exec"), "POST");
  request.httpBody = QByteArray::fromStdString(commandLine);
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
  co_return reply.data;
}

QCoro::Task<void> APIClient::revokeAppToken(std::string token) const {
  // An empty token names nothing to revoke; a request with "Bearer " alone would only draw a refusal.
  if (token.empty()) co_return;
  UrlRequest request(serviceURL("/api/app-tokens"), platform::UrlCachePolicy::useProtocolCachePolicy, defaultTimeout);
  request.httpMethod = "DELETE";
  if (platform::mayCarryBearerToken(request.url)) request.setHeader("Authorization", "Bearer " + token);
  auto reply = co_await send(std::move(request));
  checkStatus(reply.response);
}

namespace {

// The whole reply as text trimmed of white space and line breaks; nothing when it is not valid UTF-8.
std::optional<std::string> trimmedText(const QByteArray& body) {
  const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  return std::string(platform::trimmed(bytes));
}

// Tags trimmed of blanks and tabs (a line break stays inside its quotes), the empty ones dropped, order kept.
std::vector<std::string> cleanedTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string t(platform::trimmed(tag, platform::CharacterSet::whitespaces));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// "tag " (or "tag -d ") + the VM name + the cleaned tags quoted + " --json"; nothing when no tag is left. The name
// is checked first, so a bad name fails even without tags. A tag being added is a new name and must follow the tag
// rule; one being removed is named as the VM has it, but never one that would read as an option ("-d"): the tags
// are followed by " --json", so they cannot stand after "--".
std::optional<std::string> tagCommandLine(std::string_view verb, std::string_view vmName,
                                          const std::vector<std::string>& tags, bool adding) {
  const std::string name = CommandLine::vmName(vmName);
  const auto cleaned = cleanedTags(tags);
  if (cleaned.empty()) return std::nullopt;
  std::string words;
  for (const auto& tag : cleaned) {
    if (!adding && CommandLine::looksLikeOption(tag)) CommandLine::refuseOptionLike("tag");
    words += (words.empty() ? "" : " ") + (adding ? CommandLine::tag(tag) : CommandLine::argument(tag, "tag"));
  }
  return std::string(verb) + name + " " + words + " --json";
}

}  // namespace

QCoro::Task<void> APIClient::deleteVM(std::string vmName) const {
  const std::string name = CommandLine::vmName(vmName);
  std::string line = "rm " + name + " --json";
  const QByteArray reply = co_await exec(std::move(line));
  std::optional<DeleteVMResponse> decoded;
  try {
    decoded = co_await decodeResponse<DeleteVMResponse>(reply);
  } catch (const platform::JsonError&) {
  }
  if (decoded) {
    if (decoded->failed && std::find(decoded->failed->begin(), decoded->failed->end(), name) != decoded->failed->end()) {
      throw APIError::serverMessage("Server refused to delete " + name +
                                    ". The VM may be locked, or its host may be unreachable. Try again in a moment.");
    }
    co_return;
  }
  // A reply that is not the JSON answer is the service's explanation; one that says nothing (blank, or not text) after
  // the command was accepted is the service's plain yes.
  auto text = trimmedText(reply);
  if (!text || text->empty()) co_return;
  throw APIError::serverMessage(std::move(*text));
}

QCoro::Task<void> APIClient::restartVM(std::string vmName) const {
  auto request = makeRequest(serviceURL("/exec"), "POST");
  request.timeoutInterval = 180;
  request.httpBody = QByteArray::fromStdString("restart " + CommandLine::vmName(vmName) + " --json");
  auto reply = co_await send(std::move(request));
  parseRestartReply(reply.response.isHttp ? reply.response.statusCode : 200, reply.data);
}

void APIClient::parseRestartReply(int status, const QByteArray& body) {
  const std::string_view bytes(body.constData(), static_cast<std::size_t>(body.size()));
  const auto parsed = platform::tryParseJson(bytes);
  bool stringObject = parsed && parsed->is_object();
  if (stringObject) {
    for (const auto& member : parsed->as_object()) stringObject = stringObject && member.value().is_string();
  }
  if (stringObject) {
    const auto& o = parsed->as_object();
    const auto* state = o.if_contains("status");
    if (status >= 200 && status <= 299 && state != nullptr && state->as_string() == "restarted") return;
    if (const auto* error = o.if_contains("error")) {
      if (!error->as_string().empty()) throw APIError::serverMessage(std::string(error->as_string()));
      throw APIError::badStatus(status);
    }
  }
  auto text = trimmedText(body);
  if (text && !text->empty()) throw APIError::serverMessage(std::move(*text));
  throw APIError::badStatus(status);
}

QCoro::Task<void> APIClient::setVMEmoji(std::string vmName, std::string emoji) const {
  const std::string name = CommandLine::vmName(vmName);
  const std::string trimmed(platform::trimmed(emoji));
  if (trimmed.empty()) co_return;
  // The value is followed by " --json", so it cannot stand after "--".
  if (CommandLine::looksLikeOption(trimmed)) CommandLine::refuseOptionLike("emoji");
  std::string line = "emoji " + name + " " + CommandLine::argument(trimmed, "emoji") + " --json";
  co_await exec(std::move(line));
}

QCoro::Task<void> APIClient::setVMComment(std::string vmName, std::string comment) const {
  const std::string name = CommandLine::vmName(vmName);
  // Command lines are composed before the co_await: GCC 12 mishandles temporaries inside a co_await expression.
  if (comment.empty()) comment = " ";
  // The comment is the last word, so one that begins with "-" goes after "--" and stays text.
  std::string line = "comment " + name + (CommandLine::looksLikeOption(comment) ? " -- " : " ") +
                     CommandLine::argument(comment, "comment");
  co_await exec(std::move(line));
}

QCoro::Task<void> APIClient::addVMTag(std::string vmName, std::vector<std::string> tags) const {
  auto line = tagCommandLine("tag ", vmName, tags, true);
  if (line) co_await exec(std::move(*line));
}

QCoro::Task<void> APIClient::removeVMTag(std::string vmName, std::vector<std::string> tags) const {
  auto line = tagCommandLine("tag -d ", vmName, tags, false);
  if (line) co_await exec(std::move(*line));
}

QCoro::Task<std::vector<DrevanWire::VM>> APIClient::listVMs() const {
  std::optional<std::string> account = accountID_;
  if (!account && auth_) account = auth_->activeID();
  std::string line = "ls --json";
  const QByteArray reply = co_await exec(std::move(line));
  auto decoded = co_await decodeResponse<DrevanWire::VMListResponse>(reply);
  std::vector<DrevanWire::VM> vms = std::move(decoded).allVMs();

  std::set<std::string> previous;
  if (account) {
    std::vector<SharedVMSummary> stored;
    {
      std::lock_guard guard(SharedVMStore::lock());
      stored = SharedVMStore::load(*account);
    }
    for (const auto& s : stored) previous.insert(s.vmName);

    std::vector<SharedVMSummary> summaries;
    summaries.reserve(vms.size());
    for (const auto& vm : vms) {
      SharedVMSummary s;
      s.vmName = vm.vmName;
      s.status = vm.status;
      s.drevanURL = vm.drevanURL;
      s.emoji = vm.emoji;
      s.isOwn = vm.shareKind == DrevanWire::VMShareKind::own;
      s.hasShellAccess = s.isOwn || vm.access.shell;
      summaries.push_back(std::move(s));
    }
    SharedVMStore::save(summaries, *account);
  }

  std::set<std::string> current;
  if (auth_) {
    for (const auto& s : SharedVMStore::loadAll(auth_->accountIDs(), auth_->activeID())) current.insert(s.vmName);
  }
  ShareSuggestions::prune(current, previous);
  co_return vms;
}

}  // namespace orvek
