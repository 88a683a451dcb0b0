#pragma once

// The voice assistant's tool handlers and the conventions they share.
//
// Every handler is a main-thread coroutine that takes the call's argument object (names to JSON values, exactly as
// the speech model wrote them), the account's sync engine (and, where it talks to an agent or the service, the
// account's APIClient), and answers JSON text: compact, keys in ascending order, failures as an object with "error".
// A handler never throws towards its caller.
//
// Lines for the voice debug log ("tools", "sync", "search") go through a `VoiceToolLog`, so the handlers do not
// depend on where the log lives; an empty sink drops them.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>

#include "App/Networking/API/ConversationValues.h"
#include "App/Networking/API/VMValues.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/Conversation.h"
#include "Platform/Instant.h"
#include "Platform/Net/UrlSession.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class APIClient;
class McpAppContextCenter;
class MessageSnapshot;
class DrevanKitEngine;
class VoiceEventBus;
struct VoiceSearchHit;

enum class VoiceLogLevel { info, warn, error };

// Where a handler's log lines go: provider tag ("tools", "sync", "search"), level and text.
struct VoiceToolLog {
  std::function<void(std::string_view provider, VoiceLogLevel level, std::string line)> sink;

  void operator()(std::string_view provider, VoiceLogLevel level, std::string line) const {
    if (sink) sink(provider, level, std::move(line));
  }
};

// A three-way filter on a boolean flag.
enum class TriFilter { any, yes, no };

namespace VoiceToolHandlers {

using Arguments = boost::json::object;

inline constexpr std::string_view kUnencodableResult = R"({"error":"unencodable result"})";

// ---- Conventions ----

// The integer under `name`: a whole JSON number in the signed 64-bit range, or a text that reads as one (decimal
// with one optional sign, or a finite whole strtod number) after trimming spaces and tabs. Booleans are never
// numbers. Anything else gives `fallback` and one "tools" warning; an absent value gives `fallback` silently.
std::int64_t intArg(const Arguments& args, std::string_view name, std::int64_t fallback, const VoiceToolLog& log);

// A text argument that is present, a JSON text and not empty; nothing otherwise (no trimming).
std::optional<std::string> textArg(const Arguments& args, std::string_view name);

// The error object of a failed step: "<prefix>: HTTP <code>[: message]" with the failure's HTTP fields, or
// "<prefix>: <description>" for any other error.
boost::json::object apiErrorJSON(std::string_view prefix, const std::exception_ptr& error);
// {"error": text}.
boost::json::object errorJSON(std::string text);
// The answer of a failed call: {"error": "<tool> failed: <the error's user-facing text>"}.
std::string failedJSON(std::string_view tool, const std::exception_ptr& error);
// A finished task with the text, for handlers that answer without waiting.
QCoro::Task<std::string> answerNow(std::string text);
// A JSON list of texts in their order.
boost::json::array stringsJSON(const std::vector<std::string>& items);

// Compact JSON text with every object's keys in ascending order; kUnencodableResult when it cannot be written or is
// not valid UTF-8.
std::string jsonText(const boost::json::value& answer);
std::string jsonText(const boost::json::object& answer);

// True when any scalar is below U+0020 or is U+007F.
bool containsControlCharacters(std::string_view text);

// The VM-resolution answers.
std::string unknownVMError(const std::string& name);
std::string notReadyLongError(const std::string& name, const std::string& status);
std::string notReadyShortError(const std::string& name, const std::string& status);
boost::json::object unreachableVMError(const std::string& name);

// ---- Listing conventions ----

// The tri-state argument's value (nullptr when absent) read against the tool's default.
TriFilter triFilterArg(const boost::json::value* value, TriFilter fallback);
bool passes(TriFilter filter, bool flag);

// ISO 8601 in UTC with seconds and "Z", whatever the machine's zone: 2025-03-01T14:05:09Z.
std::string isoDate(platform::Instant instant);

// One conversation as the listing tools answer it.
boost::json::object conversationJSON(const ConversationSummary& summary, const std::string& vmName);

// The refreshes before a cache read; a failure becomes one "sync" warning and is otherwise ignored.
QCoro::Task<void> refreshVMsLogged(DrevanKitEngine& engine, const VoiceToolLog& log);
QCoro::Task<void> refreshConversationsLogged(DrevanKitEngine& engine, const std::string& vmName,
                                             const std::string& agentURL, const VoiceToolLog& log);

// The cached row of a VM by its exact name, as a VM value.
QCoro::Task<std::optional<VMListItem>> cachedVM(DrevanKitEngine& engine, std::string name);

// The agent URL of the VM a tool acts on, or the answer that it is unknown or not ready (long or short form).
struct AgentTarget {
  std::string agentURL;
  std::optional<std::string> errorText;  // the tool's answer when the VM cannot be reached
};
enum class NotReadyForm { longForm, shortForm };
QCoro::Task<AgentTarget> agentTarget(DrevanKitEngine& engine, std::string name, NotReadyForm form);
// The same with the plain answers of the tools that name the agent: "unknown VM '<name>'" and
// "VM '<name>' has no drevan URL (not running?)".
QCoro::Task<AgentTarget> drevanTarget(DrevanKitEngine& engine, std::string name);

// ---- Tools ----

boost::json::object vmJSON(const VMListItem& vm, const std::optional<platform::Instant>& lastActivity);
QCoro::Task<std::string> listVMs(Arguments args, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> getVM(Arguments args, DrevanKitEngine& engine, VoiceToolLog log);

// One agent search row, found on `vmName` for the trimmed query, as a hit.
VoiceSearchHit searchHit(const DrevanWire::ConversationSearchHit& row, const std::string& vmName,
                         const std::string& query);
QCoro::Task<std::string> search(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);

// "tool", "user", "agent" or the message's own type.
std::string messageRole(const MessageSnapshot& message);
// What the message says: a tool call's name and input, a tool result, or the display text (trimmed).
std::string messageText(const MessageSnapshot& message);
// The first sentence of the text with line breaks and double spaces folded, at most 160 characters without a
// sentence mark; "…" follows when text was left out.
std::string firstSentence(std::string_view text);
// One message item; `ordinal` 1 is the oldest of `total`.
boost::json::object messageJSON(const MessageSnapshot& message, std::int64_t ordinal, std::int64_t total, bool full);
QCoro::Task<void> syncConversationList(std::string vmName, std::string agentURL, DrevanKitEngine& engine,
                                       VoiceToolLog log);
QCoro::Task<void> ensureConversationHydrated(std::string conversationID, std::string vmName, DrevanKitEngine& engine,
                                             VoiceToolLog log);
QCoro::Task<std::string> listRecentConversations(Arguments args, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> listAttentionConversations(Arguments args, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> getRecentMessages(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);

// A new conversation with the prompt (and the model and working folder when given).
QCoro::Task<std::string> startConversation(Arguments args, APIClient& api, DrevanKitEngine& engine);
// A message into a conversation, with the context notes MCP apps left for it; the notes the agent did not accept
// stay pending.
QCoro::Task<std::string> sendMessage(Arguments args, APIClient& api, DrevanKitEngine& engine,
                                     McpAppContextCenter& appContextNotes);

// One ready model of an agent's catalogue.
boost::json::object modelJSON(const DrevanWire::DrevanModelInfo& model);
QCoro::Task<std::string> listModels(Arguments args, APIClient& api, DrevanKitEngine& engine);
QCoro::Task<std::string> distillConversation(Arguments args, APIClient& api, DrevanKitEngine& engine);
// The service's hostname check, the creation, a VM-list refresh, then what the cache knows of the new VM.
QCoro::Task<std::string> createVM(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);

// ---- VM settings ----

// The service's tags, sorted (duplicates kept).
QCoro::Task<std::string> listKnownTags(APIClient& api);
// A refresh of the account's VM list, then how many VMs and unread conversations the cache holds.
QCoro::Task<std::string> refreshVMs(DrevanKitEngine& engine);
// A VM's emoji, comment or tags through the service, then a VM-list refresh (a failed refresh is only logged).
QCoro::Task<std::string> setVMEmoji(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> setVMComment(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> addVMTags(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);
QCoro::Task<std::string> removeVMTags(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log);
// The tags of a "tags" list of texts, each trimmed of blanks (line breaks stay), empty ones dropped; nothing when the
// value is absent, not a list of texts, or no tag is left.
std::optional<std::vector<std::string>> cleanedTags(const Arguments& args);
// Asks the VM's agent for its update state, then always to upgrade and restart itself. A failed upgrade request is
// answered as a warning: the agent often exits before its answer is written.
QCoro::Task<std::string> upgradeDrevan(Arguments args, APIClient& api, DrevanKitEngine& engine);

// ---- Conversations, feedback and documentation ----

// Archives (or unarchives) a conversation on its agent, then sets the cached flag before answering.
QCoro::Task<std::string> setArchived(Arguments args, APIClient& api, DrevanKitEngine& engine, bool archived);
// Renames a conversation on its agent, then refetches the VM's conversation list (a failure is only logged).
QCoro::Task<std::string> renameConversation(Arguments args, APIClient& api, DrevanKitEngine& engine,
                                            VoiceToolLog log);
// The support request's text: the voice-mode header (with the translation sentence for a language other than
// English), a blank line, the note and a final line break.
std::string feedbackBody(std::string_view note, std::string_view originalLanguage);
QCoro::Task<std::string> provideFeedback(Arguments args, APIClient& api);

// The addresses the tools name: the support desk's e-mail address and the documentation site's host.
struct VoiceToolAddresses {
  std::string supportEmail;
  std::string docsHost;

  // The build settings "SupportEmail" and "DocsHost" (compile definitions ORVEK_SUPPORT_EMAIL and
  // ORVEK_DOCS_HOST); a host that is not a plain lower-case host name falls back to the default.
  static const VoiceToolAddresses& build();
  // "https://<host>/docs.md".
  std::string docsIndexURL() const;
};

// One GET of a documentation page; redirects are the caller's to follow. Tests pass one that answers locally.
using DocsFetch = std::function<QCoro::Task<platform::UrlDataResult>(platform::UrlRequest)>;
// A GET through `session` (the app's URL session, without the client's headers or any credential).
DocsFetch docsFetchOver(std::shared_ptr<platform::UrlSession> session);

inline constexpr std::size_t kDocsBodyCap = 65536;
inline constexpr int kDocsRedirectLimit = 16;
// The most of an address an answer repeats back: the rest is named by its length only.
inline constexpr std::size_t kDocsEchoCap = 2048;
// The address as an answer repeats it: whole up to kDocsEchoCap bytes, else cut back to a whole UTF-8 character
// with a note of how many bytes were left out.
std::string echoedURL(std::string_view url);
// Whether `text` names the documentation index or a Markdown page under "/docs/" on `host` over https.
bool isAllowedDocsURL(std::string_view text, std::string_view host);
// The address that such a `text` names, in the one form the tool reads: "https://" + `host` in its canonical form
// (platform::canonicalHostName) + "/docs.md", or + "/docs/" and the path's pieces joined by single slashes; none
// when the rule does not hold. So a doubled or trailing slash, a "。" or upper case in the host all read the same
// page of the one documentation host.
std::optional<std::string> canonicalDocsURL(std::string_view text, std::string_view host);
// The page as text: at most kDocsBodyCap bytes, cut back to a whole UTF-8 character, with a note of what was left
// out; empty when the kept bytes are not UTF-8.
std::string docsText(const QByteArray& body);
// Fetches one documentation page. Every redirect is checked against the URL rule before it is followed. Without a
// fetch the tool answers that the documentation cannot be reached.
QCoro::Task<std::string> lookupDocs(Arguments args, DocsFetch fetch, std::string host);

// ---- Voice settings and the call ----

// The speed as the shortest decimal that reads back the same, always with a decimal point ("1.0", "0.25").
std::string speedText(double speed);
std::string changeVoice(const Arguments& args, platform::UserDefaults& defaults,
                        const std::function<void()>& onRestartRequest, const VoiceToolLog& log);
// `speedChanged` hears the stored speed after a change.
std::string changeSpeed(const Arguments& args, platform::UserDefaults& defaults,
                        const std::function<void(double)>& speedChanged, const VoiceToolLog& log);
std::string getPreferences(platform::UserDefaults& defaults);
std::string setPreferences(const Arguments& args, platform::UserDefaults& defaults);
// Hands the session's end-of-call routine to the main queue and answers at once.
std::string endCall(const std::function<void()>& onEndCall);
// Takes every queued event (none without a queue).
std::string pullRecentEvents(VoiceEventBus* events);

}  // namespace VoiceToolHandlers
}  // namespace orvek
