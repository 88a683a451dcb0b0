// Agent answers about the repository and about what the app writes to a conversation: the git graph, the
// instruction file, empty diff lists and acknowledgements, paged conversation loads, uploads and the chat post
// handler with its transcription file; plus the form reader of the router.

#include <QStringDecoder>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/FixtureResponses.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {

namespace json = boost::json;

// Builds the agent's answers about the repository and carries out what the app posts to a
// conversation. A chat post is read into a message with its context entries and then goes one of
// three ways: a transcription, a "/model" command or an ordinary message. State changes first,
// through UITestFixtureData, and frames are then built from the new state and scheduled for the
// VM's stream and, for messages and cancels, the conversation's own stream. This order matters,
// because the frames carry the state as it was when they were built.
constexpr std::string_view kTranscriptionPrefix = "/transcription ";
constexpr std::string_view kRecordingSendFailure = "set OPENAI_API_KEY or connect an Orvek LLM integration\n";

// Floor rounds down before 1970 as well: -0.5 becomes -1, where a bare cast would give 0.
std::int64_t wallSeconds(platform::Instant now) { return static_cast<std::int64_t>(std::floor(now.unixSeconds())); }

using fixture::bytes;

// More lenient than integerSequence in the echo code: doubles are cut to whole numbers and values
// too large are clamped to the int64 limits, so 7.9 counts as 7. Infinity, NaN and non-numbers
// give no sequence.
std::optional<std::int64_t> sequenceOf(const json::value& message) {
  if (!message.is_object()) return std::nullopt;
  const auto* seq = message.as_object().if_contains("sequence_id");
  if (!seq || !seq->is_number()) return std::nullopt;
  if (seq->is_int64()) return seq->as_int64();
  if (seq->is_uint64()) {
    return seq->as_uint64() > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<std::int64_t>(seq->as_uint64());
  }
  const double d = seq->as_double();
  if (!std::isfinite(d)) return std::nullopt;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

struct ChatPost {
  std::string message;
  std::vector<UITestFixtureData::AppContextEntry> appContext;
};

// What the agent makes of a "/model" command: the model it names (none when it names only a reasoning level), or
// why it cannot switch.
struct ModelCommand {
  std::optional<std::string> model;
  std::optional<std::string> level;
  std::optional<std::string> refusal;
};

// Returns nullopt when the text is not a "/model" command, and the caller then posts it as a
// message. A command that cannot be carried out is still a command and comes back with refusal
// set.
std::optional<ModelCommand> modelCommand(std::string_view message) {
  const auto first = message.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  message.remove_prefix(first);
  // For "/model x " the size is 9 and the last visible character is at 7, so 9 - 7 - 1 = 1
  // character goes. The search cannot fail, because the blank case has returned already.
  message.remove_suffix(message.size() - message.find_last_not_of(" \t\r\n") - 1);
  constexpr std::string_view kCommand = "/model";
  // "/model" alone and "/model x" pass, while "/models" does not. The character right after the
  // command must be a space; tabs are accepted only between later words.
  if (!message.starts_with(kCommand) || (message.size() > kCommand.size() && message[kCommand.size()] != ' ')) {
    return std::nullopt;
  }
  std::vector<std::string> offered;
  // Relies on modelsJSON being an array of objects that each have a string id.
  const json::value catalog = json::parse(UITestFixtureData::modelsJSON());
  for (const auto& entry : catalog.as_array()) {
    offered.emplace_back(entry.as_object().at("id").as_string());
  }
  constexpr std::string_view kLevels[] = {"off", "minimal", "low", "medium", "high", "xhigh"};
  ModelCommand command;
  bool named = false;
  std::size_t at = kCommand.size();
  while (at < message.size()) {
    const auto start = message.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it, so the search gives npos and min turns that into the
    // end of the message.
    const auto end = std::min(message.find_first_of(" \t", start), message.size());
    const std::string word(message.substr(start, end - start));
    at = end;
    named = true;
    // Levels are tested before models, so a word on this list is never looked up as a model. Words
    // may come in either order, and a later one replaces an earlier one: "/model low high" ends
    // with high.
    if (std::find(std::begin(kLevels), std::end(kLevels), word) != std::end(kLevels)) {
      command.level = word;
      continue;
    }
    if (std::find(offered.begin(), offered.end(), word) == offered.end()) {
      std::string list;
      for (std::size_t i = 0; i < offered.size(); ++i) list += (i ? ", " : "") + offered[i];
      // One unknown word refuses the whole command, even if a valid model came before it; the
      // caller tests refusal first and so applies nothing.
      command.refusal = "Unknown model \"" + word + "\". This VM offers " + list + ".";
      return command;
    }
    command.model = word;
  }
  if (!named) command.refusal = "Name a model or a reasoning level: /model <model> [level].";
  return command;
}

ChatPost readChatPost(const std::optional<QByteArray>& body) {
  ChatPost post;
  // A missing or unreadable body gives an empty post, not an error, and handleChatPost goes on
  // with an empty message.
  if (!body) return post;
  auto object = UITestFixtureData::jsonObject(std::string_view(body->constData(), static_cast<std::size_t>(body->size())));
  if (!object) return post;
  if (const auto* message = object->if_contains("message"); message && message->is_string()) {
    post.message = std::string(message->as_string());
  }
  if (const auto* context = object->if_contains("app_context"); context && context->is_array()) {
    for (const auto& entry : context->as_array()) {
      // Skipped entries take no place in the list, so [object, 5, object] yields two entries with
      // indices 0 and 1. An object without usable strings is kept with empty ones.
      if (!entry.is_object()) continue;
      auto text = [&](std::string_view key) {
        const auto* value = entry.as_object().if_contains(key);
        return value && value->is_string() ? std::string(value->as_string()) : std::string();
      };
      post.appContext.push_back({text("source"), text("text")});
    }
  }
  return post;
}

}  // namespace

std::string UITestFixtureData::gitGraphJSON(platform::Instant wallNow) {
  const auto now = wallSeconds(wallNow);
  constexpr std::string_view email = "fixture-author@example.com";
  json::object head{{"hash", "abcdef0123"},
                    {"shortHash", "abcdef0"},
                    {"author", "Fixture User"},
                    {"email", fixture::jsonString(email)},
                    {"timestamp", now - 1800},
                    {"subject", "fixture: work on this branch"},
                    {"refs", json::array{"HEAD", "feature"}},
                    {"isHead", true},
                    {"parents", json::array{"0987654321"}}};
  // More refs than a row has room for: the row keeps the first ones and counts the rest.
  if (fixtureLaunchArgumentPresent("-UITestDiffManyRefs")) {
    // A reference into head, so the names must be added before head is moved into the result.
    // Twelve more names make 14 in all.
    auto& refs = head["refs"].as_array();
    for (int n = 1; n <= 12; ++n) refs.push_back(fixture::jsonString("qa/a-rather-long-branch-name-" + std::to_string(n)));
  }
  json::object mergeBase{{"hash", "0987654321"},
                         {"shortHash", "0987654"},
                         {"author", "Fixture User"},
                         {"email", fixture::jsonString(email)},
                         {"timestamp", now - 3600},
                         {"subject", "fixture: merge-base commit"},
                         {"refs", json::array{"main"}},
                         {"isHead", false},
                         {"isMergeBase", true},
                         {"parents", json::array{}}};
  return fixture::writeSorted(
      json::object{{"commits", json::array{std::move(head), std::move(mergeBase)}}, {"branches", json::array{"main"}}});
}

std::string UITestFixtureData::agentsMdJSON() {
  return fixture::writeSorted(json::object{
      {"path", "AGENTS.md"}, {"content", "# Fixture AGENTS.md\n\nThis file is part of the in-process fixture."}});
}

std::string UITestFixtureData::emptyDiffsJSON() { return fixture::writeSorted(json::object{{"diffs", json::array{}}}); }

std::string UITestFixtureData::emptyDiffsJSON(std::string_view gitRoot) {
  return fixture::writeSorted(json::object{{"diffs", json::array{}}, {"gitRoot", fixture::jsonString(gitRoot)}});
}

std::string UITestFixtureData::emptyObjectJSON() { return "{}"; }

std::string UITestFixtureData::postAcceptedJSON(std::string_view conversationID) {
  // The agent's answer to a chat post: the message was accepted into that conversation.
  return fixture::writeSorted(
      json::object{{"status", "accepted"}, {"conversation_id", fixture::jsonString(conversationID)}});
}

std::string UITestFixtureData::pagedConversationJSON(json::object conversation,
                                                     std::optional<std::int64_t> afterSequenceID) {
  json::array messages;
  // The conversation came in by value, so its messages can be moved out here without touching the
  // caller's copy.
  if (auto* existing = conversation.if_contains("messages"); existing && existing->is_array()) {
    messages = std::move(existing->as_array());
  }
  json::array retained;
  std::optional<std::int64_t> largest;
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    const auto seq = sequenceOf(message);
    bool keep = true;
    // Without a limit everything stays. After 5, message 5 is dropped and 6 is kept. A message
    // without a number stays only for a negative limit, which asks for the list from its start.
    if (afterSequenceID) keep = seq ? *seq > *afterSequenceID : *afterSequenceID < 0;
    if (!keep) continue;
    if (seq && (!largest || *seq > *largest)) largest = seq;
    retained.push_back(std::move(message));
  }
  conversation["messages"] = std::move(retained);
  // Set from the kept messages only; when none has a number, any value already in the conversation
  // stays as it was.
  if (largest) conversation["max_sequence_id"] = *largest;
  return platform::writeJson(conversation);
}

std::string UITestFixtureData::uploadJSON(bool raw, std::optional<std::string_view> fileName, const std::string& body) {
  // This made-up path is the answer unless a named raw upload is written below; nothing is stored
  // under it.
  std::string path = "/tmp/drevan-uploads/" +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".png";
  if (raw && fileName && !fileName->empty()) {
    // Only a plain file name, written inside this run's own folder: a name cannot reach any other file.
    if (auto target = fixtureRunFilePath(*fileName)) {
      std::ofstream out(*target, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      // Closing first flushes the buffer, so the test that follows also sees a late write error
      // and then keeps the made-up path.
      out.close();
      if (out) path = *target;
    }
  }
  return fixture::writeSorted(json::object{{"path", fixture::jsonString(path)}});
}

json::object UITestFixtureURLProtocol::conversationState(const std::string& conversationID) const {
  const FixtureEnv& env = backend().env();
  return json::object{{"conversation_id", fixture::jsonString(conversationID)},
                      {"working", UITestFixtureData::isWorking(env, conversationID)},
                      {"model", fixture::jsonString(UITestFixtureData::conversationModel(env, conversationID))}};
}

std::optional<WeakRef<UITestFixtureURLProtocol>> UITestFixtureURLProtocol::conversationStream(
    const std::string& conversationID) const {
  auto& registry = backend_->streams();
  std::lock_guard guard(registry.lock);
  // The reference is copied out while the registry is locked, so callers can use it without the
  // lock.
  if (auto it = registry.byConv.find(conversationID); it != registry.byConv.end()) return it->second.proto;
  return std::nullopt;
}

// An unknown host gives an empty pusher, which callers must test before use.
fixture::StreamPusher UITestFixtureURLProtocol::requestVMStream() const {
  const auto vm = fixtureVMOfHost(request().url.host().toStdString());
  return vm ? backend_->streamPusher(*vm) : fixture::StreamPusher();
}

void UITestFixtureURLProtocol::pushPostedMessage(const std::string& conversationID,
                                                 const UITestFixtureData::PostedMessage& posted) {
  const auto stream = conversationStream(conversationID);
  // As the agent does, the message (and a reply) also goes out on its VM's event stream, named by its conversation,
  // each with the conversation's state: the message starts a turn, the reply ends it (a held message has none).
  json::object started = conversationState(conversationID);
  // postMessage has already run, so the working mark is false again for an answered message. The
  // first frame must still show the turn as running, hence the override; the reply's frame carries
  // the real mark. For a held message both would be true.
  started["working"] = true;
  const json::object state = conversationState(conversationID);
  if (auto vmStream = requestVMStream()) {
    const json::value id = fixture::jsonString(conversationID);
    std::vector<QByteArray> frames{UITestFixtureData::sseDataFrame(
        json::object{{"conversation_id", id}, {"messages", json::array{posted.user}}, {"conversation_state", started}})};
    if (posted.reply) {
      frames.push_back(UITestFixtureData::sseDataFrame(json::object{
          {"conversation_id", id}, {"messages", json::array{*posted.reply}}, {"conversation_state", state}}));
    }
    // One task sends both frames in a loop, which keeps the message ahead of its reply.
    backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                   [vmStream = std::move(vmStream), frames = std::move(frames)] {
                                     for (const auto& frame : frames) vmStream(frame);
                                   });
  }
  // With no open stream for the conversation the VM's frames are still on their way; only the
  // frames below are left out.
  if (!stream) return;
  auto first = UITestFixtureData::sseDataFrame(
      json::object{{"messages", json::array{posted.user}}, {"conversation_state", started}});
  std::optional<QByteArray> second;
  if (posted.reply) {
    second = UITestFixtureData::sseDataFrame(
        json::object{{"messages", json::array{*posted.reply}}, {"conversation_state", state}});
  }
  backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                 [first = std::move(first), second = std::move(second), ref = std::move(*stream)] {
                                   pushFrames(first, second, ref);
                                 });
}

void UITestFixtureURLProtocol::pushConversationRecord(const std::string& conversationID) {
  auto vmStream = requestVMStream();
  if (!vmStream) return;
  // The record is read now, not when the task fires, so call this after the change that it should
  // show.
  auto frame = UITestFixtureData::sseDataFrame(
      json::object{{"conversation_id", fixture::jsonString(conversationID)},
                   {"conversation", UITestFixtureData::conversationRecord(backend().env(), conversationID)}});
  backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                 [vmStream = std::move(vmStream), frame = std::move(frame)] { vmStream(frame); });
}

void UITestFixtureURLProtocol::handleCancel(const std::string& conversationID) {
  // The agent stops the running turn and says so on the conversation's streams.
  UITestFixtureData::setWorking(backend().env(), conversationID, false);
  // Must follow setWorking, or both frames would report the turn as still running.
  const json::object state = conversationState(conversationID);
  if (auto vmStream = requestVMStream()) {
    auto frame = UITestFixtureData::sseDataFrame(
        json::object{{"conversation_id", fixture::jsonString(conversationID)}, {"conversation_state", state}});
    backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                   [vmStream = std::move(vmStream), frame = std::move(frame)] { vmStream(frame); });
  }
  if (auto stream = conversationStream(conversationID)) {
    auto frame = UITestFixtureData::sseDataFrame(json::object{{"conversation_state", state}});
    backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                   [frame = std::move(frame), ref = std::move(*stream)] { pushFrame(frame, ref); });
  }
  respond(200, QByteArrayLiteral("{}"));
}

void UITestFixtureURLProtocol::handleChatPost(const std::string& conversationID, const std::optional<QByteArray>& body) {
  const FixtureEnv& env = backend().env();
  const auto post = readChatPost(body);
  if (post.message.starts_with(kTranscriptionPrefix)) {
    // Each transcription overwrites the file, so it holds the latest one. It is written before the
    // failure switch is checked and therefore exists after a 503 too.
    if (auto target = fixtureRunFilePath(UITestFixtureData::kTranscriptionFileName)) {
      std::ofstream out(*target, std::ios::binary | std::ios::trunc);
      out.write(post.message.data(), static_cast<std::streamsize>(post.message.size()));
    }
    // Returns before postMessage, so a failed send leaves no record in the conversation and no
    // frame.
    if (fixtureLaunchArgumentPresent("-UITestRecordingSendFails")) {
      respond(503, QByteArray(kRecordingSendFailure.data(), static_cast<qsizetype>(kRecordingSendFailure.size())));
      return;
    }
    // Queued as the agent queues it; the recording's message then joins the conversation like any other.
    pushPostedMessage(conversationID, UITestFixtureData::postMessage(env, conversationID, post.message, post.appContext));
    respond(202, QByteArrayLiteral(R"({"status":"queued"})"));
    return;
  }

  // The agent carries out a "/model" command itself: the conversation's model changes, and the agent notes the
  // change in the transcript with a model-change record (the command itself is not a message). Record and note go
  // out on the VM's event stream. A model it does not offer is refused.
  if (const auto command = modelCommand(post.message)) {
    // Checked before any change, so a refused command leaves the model and the transcript as they
    // were.
    if (command->refusal) {
      respond(400, bytes(fixture::writeSorted(json::object{{"error", fixture::jsonString(*command->refusal)}})));
      return;
    }
    if (command->model) UITestFixtureData::setConversationModel(env, conversationID, *command->model);
    // Model and level give "Now using M, reasoning high"; a level alone gives "Reasoning high" and
    // leaves the conversation's model unchanged.
    std::string note = command->model ? "Now using " + *command->model : std::string();
    if (command->level) note += (note.empty() ? "Reasoning " : ", reasoning ") + *command->level;
    auto record = UITestFixtureData::postAgentRecord(env, conversationID, "modelchange", note);
    if (auto vmStream = requestVMStream()) {
      // Built after the model was set and the note stored, so the conversation record in the frame
      // already reflects the switch.
      auto frame = UITestFixtureData::sseDataFrame(
          json::object{{"conversation_id", fixture::jsonString(conversationID)},
                       {"conversation", UITestFixtureData::conversationRecord(env, conversationID)},
                       {"messages", json::array{std::move(record)}}});
      backend_->scheduler().schedule(platform::seconds(0.05), eventQueue(),
                                     [vmStream = std::move(vmStream), frame = std::move(frame)] { vmStream(frame); });
    }
    respond(200, bytes(UITestFixtureData::postAcceptedJSON(conversationID)));
    return;
  }

  // The argument is evaluated first: records are stored and the working mark is set before
  // pushPostedMessage reads the state.
  pushPostedMessage(conversationID, UITestFixtureData::postMessage(env, conversationID, post.message, post.appContext));

  auto headers = fixture::jsonHeaders();
  std::string indices;
  // Lists the positions of the entries that readChatPost kept: three give "0,1,2", none gives an
  // empty value.
  for (std::size_t i = 0; i < post.appContext.size(); ++i) {
    if (i > 0) indices += ',';
    indices += std::to_string(i);
  }
  headers.set("X-Drevan-App-Context", indices);
  respond(200, bytes(UITestFixtureData::postAcceptedJSON(conversationID)), headers);
}

std::map<std::string, std::string> UITestFixtureURLProtocol::formFields(const QByteArray& body) {
  std::map<std::string, std::string> fields;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(body);
  // The error flag covers what was decoded so far, so this test has to follow decode. Invalid
  // UTF-8 gives no fields at all.
  if (decoder.hasError()) return fields;
  const QUrlQuery query(text);
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    // The first value of a repeated name wins: "a=1&a=2" gives a as 1. Percent escapes are
    // decoded, so "x%20y" becomes "x y", but a plus sign stays a plus.
    fields.try_emplace(name.toStdString(), value.toStdString());
  }
  return fields;
}

}  // namespace orvek
