// archive_conversation, unarchive_conversation, rename_conversation and provide_feedback: a conversation filed away,
// brought back or renamed on its VM's agent, and the user's dictated note sent to the support desk.

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ServiceRecords.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "DrevanKit/APIError.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"
#include "Platform/Failure.h"
#include "Platform/Cancellation.h"
#include "Platform/Logging.h"

namespace orvek::VoiceToolHandlers {

namespace {

// A text argument trimmed of white space and line breaks; nothing when it is absent, not text, or empty once trimmed.
std::optional<std::string> trimmedTextArg(const Arguments& args, std::string_view name) {
  // Absent, of another type and blank all give the same result, so callers need one test and can
  // use value_or for a default.
  const auto* value = args.if_contains(name);
  if (!value || !value->is_string()) return std::nullopt;
  const auto text = platform::trimmed(std::string_view(value->as_string()));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Handles both directions, chosen by the flag. The agent is changed first and the cache only once
// the agent has accepted, so a refused request leaves the cached row as it was.
QCoro::Task<std::string> setArchived(Arguments args, APIClient& api, DrevanKitEngine& engine, bool archived) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto conversationID = textArg(args, "conversation_id");
  if (!conversationID) co_return jsonText(errorJSON("missing 'conversation_id'"));
  const auto target = co_await agentTarget(engine, *vmName, NotReadyForm::longForm);
  if (target.errorText) co_return *target.errorText;

  std::exception_ptr failure;
  try {
    if (archived) {
      co_await api.archiveConversation(target.agentURL, *conversationID);
    } else {
      co_await api.unarchiveConversation(target.agentURL, *conversationID);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The word follows the flag, so the model is told which of the two actions failed. Returning
  // here also keeps the cache update below from running.
  if (failure) co_return failedJSON(archived ? "archive" : "unarchive", failure);

  // The cache takes the flag now rather than when the agent's event stream reports it.
  try {
    co_await engine.client()->setArchived(archived, *conversationID, *vmName);
  } catch (...) {
    // The agent has the change; the next list refresh brings the cache along.
    platform::rethrowIfCancelled();
    // Reached only when the failure isn't a cancellation, which the line above throws on to the
    // caller. The failure is logged and the answer still reports success, because the agent
    // already holds the change.
    platform::logCaughtFailure(platform::Logger("voice-tools"), "setArchivedInCache");
  }
  boost::json::object answer;
  answer["ok"] = true;
  answer["conversation_id"] = *conversationID;
  answer["archived"] = archived;
  co_return jsonText(answer);
}

// The title is trimmed and must not be blank. The answer returns both the title asked for and the
// slug the rename call gave back, as the two may differ.
QCoro::Task<std::string> renameConversation(Arguments args, APIClient& api, DrevanKitEngine& engine,
                                            VoiceToolLog log) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto conversationID = textArg(args, "conversation_id");
  if (!conversationID) co_return jsonText(errorJSON("missing 'conversation_id'"));
  const auto title = trimmedTextArg(args, "title");
  if (!title) co_return jsonText(errorJSON("missing or empty 'title'"));
  const auto target = co_await drevanTarget(engine, *vmName);
  if (target.errorText) co_return *target.errorText;

  std::string slug;
  std::exception_ptr failure;
  try {
    slug = co_await api.renameConversation(target.agentURL, *conversationID, *title);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Thrown again only to sort it by type. An APIError of another kind leaves its handler without
    // an answer, and other exceptions are swallowed by the catch-all, so both arrive at the
    // general "rename" failure below.
    try {
      std::rethrow_exception(failure);
    } catch (const DrevanKit::APIError& e) {
      if (e.kind() == DrevanKit::APIError::Kind::drevanEndpointMissing) {
        auto answer = errorJSON("drevan on '" + *vmName + "' is too old to support " + e.text() +
                                "; user can upgrade drevan (offer the upgrade_drevan tool) and try again");
        // A separate flag lets the reader recognise this case without searching the error text.
        // The VM's name goes along for the upgrade that the text suggests.
        answer["drevan_too_old"] = true;
        answer["vm_name"] = *vmName;
        co_return jsonText(answer);
      }
    } catch (...) {
      // Any other failure is answered as a failed rename below.
    }
    co_return failedJSON("rename", failure);
  }

  // Runs only after a successful rename, so that the cached conversations can pick up the new name
  // before the model lists them again.
  co_await refreshConversationsLogged(engine, *vmName, target.agentURL, log);
  boost::json::object answer;
  answer["ok"] = true;
  answer["vm_name"] = *vmName;
  answer["conversation_id"] = *conversationID;
  answer["requested_title"] = *title;
  answer["new_slug"] = slug;
  co_return jsonText(answer);
}

// Builds the message from a header, a blank line and the note. The translation sentence appears
// only for a language that is given and isn't English.
std::string feedbackBody(std::string_view note, std::string_view originalLanguage) {
  std::string header = "Submitted via the Orvek iOS app's voice mode.";
  // Compared in lower case, so "English" and "ENGLISH" both count as English and add nothing.
  // "German" adds the sentence, with the language spelled as it was given.
  if (!originalLanguage.empty() && platform::lowercased(originalLanguage) != "english") {
    header += " The user dictated this in " + std::string(originalLanguage) +
              "; the body below has been translated to English by the voice agent.";
  }
  return header + "\n\n" + std::string(note) + "\n";
}

// Only the note is required. The other two arguments have fallbacks, and no attachments are sent.
QCoro::Task<std::string> provideFeedback(Arguments args, APIClient& api) {
  const auto note = trimmedTextArg(args, "note");
  if (!note) co_return jsonText(errorJSON("missing or empty 'note'"));
  // A blank language becomes the empty string, which feedbackBody treats as no translation.
  const std::string language = trimmedTextArg(args, "original_language").value_or("");
  // A subject of spaces counts as missing and gets the default too, so the request has a subject
  // in every case.
  const std::string subject = trimmedTextArg(args, "subject").value_or("Voice feedback");
  const std::string body = feedbackBody(*note, language);
  const std::vector<SupportImage> noAttachments;
  std::exception_ptr failure;
  try {
    co_await api.sendSupportRequest(subject, body, noAttachments);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return failedJSON("send", failure);
  boost::json::object answer;
  answer["ok"] = true;
  // Echoes the subject actually sent, which shows the model when the default was used.
  answer["subject"] = subject;
  co_return jsonText(answer);
}

}  // namespace orvek::VoiceToolHandlers
