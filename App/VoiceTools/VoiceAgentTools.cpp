// list_models, distill_conversation and create_vm: the agent's ready models, a new generation of a long
// conversation, and a new VM after the service's hostname check.

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/AgentValues.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/ErrorText.h"

namespace orvek::VoiceToolHandlers {

// The id and ready flag are written for every model. The name and source are left out when unset
// or empty, so a reader of the JSON tests for the key and doesn't meet an empty string.
boost::json::object modelJSON(const DrevanWire::DrevanModelInfo& model) {
  boost::json::object out;
  out["id"] = model.id;
  out["ready"] = model.ready;
  if (model.displayName && !model.displayName->empty()) out["display_name"] = *model.displayName;
  if (model.source && !model.source->empty()) out["source"] = *model.source;
  return out;
}

// Needs only the VM's name. A failure inside the try block is kept as an exception pointer and
// answered after it, so the model gets JSON text for it and not an exception.
QCoro::Task<std::string> listModels(Arguments args, APIClient& api, DrevanKitEngine& engine) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  std::exception_ptr failure;
  try {
    const auto target = co_await agentTarget(engine, *vmName, NotReadyForm::shortForm);
    // errorText is a finished answer and is passed on unchanged. It has to be tested before
    // agentURL is used.
    if (target.errorText) co_return *target.errorText;
    const auto models = co_await api.fetchModels(target.agentURL);
    boost::json::array list;
    for (const auto& m : models) {
      // Models that aren't ready are dropped, so each listed entry has ready set to true. When
      // none is ready the answer is an empty "models" array, not an error.
      if (m.ready) list.emplace_back(modelJSON(m));
    }
    boost::json::object answer;
    answer["models"] = std::move(list);
    co_return jsonText(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failedJSON("list_models", failure);
}

// Asks the agent to start a new generation and returns as soon as the agent has replied. Both ids
// are checked before the VM is looked up, so a call with a missing argument makes no request.
QCoro::Task<std::string> distillConversation(Arguments args, APIClient& api, DrevanKitEngine& engine) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto conversationID = textArg(args, "conversation_id");
  if (!conversationID) co_return jsonText(errorJSON("missing 'conversation_id'"));
  std::exception_ptr failure;
  try {
    const auto target = co_await agentTarget(engine, *vmName, NotReadyForm::shortForm);
    if (target.errorText) co_return *target.errorText;
    auto request =
        api.makeRequest(APIClient::agentURL(target.agentURL, "/api/conversations/distill-new-generation"), "POST");
    // The conversation id was checked above and can be dereferenced. The model and cwd go in as
    // textArg returns them, so leaving them out doesn't stop the request. The last two values are
    // fixed here and can't be set by the caller.
    DistillNewGenerationBody body{*conversationID, textArg(args, "model"), textArg(args, "cwd"), "default", ""};
    APIClient::setJSONBody(request, encodeDistillNewGenerationBody(body));
    auto reply = co_await api.send(request);
    // Comes before decoding, so that a refused request ends in the catch block and its body isn't
    // read as a normal reply.
    APIClient::checkStatus(reply.response);
    const auto decoded = co_await APIClient::decodeResponse<DistillNewGenerationResponse>(std::move(reply.data));
    boost::json::object answer;
    answer["ok"] = true;
    answer["conversation_id"] = *conversationID;
    answer["vm_name"] = *vmName;
    // The status and generation number are the agent's own; the two ids above are echoed from the
    // arguments. "ok" says the request was accepted, not that the summary is finished.
    answer["status"] = decoded.status;
    answer["current_generation"] = decoded.currentGeneration;
    answer["note"] =
        "Distillation kicked off. The same conversation row is reused; previous messages remain visible but no "
        "longer ship to the LLM. The new generation seeds itself from a summary.";
    co_return jsonText(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failedJSON("distill_conversation", failure);
}

// Runs in two stages. A failure in the hostname check or the creation is answered as a failed
// create_vm. After that the VM has been accepted, so a cache that can't be read changes only the
// status details and "ok" stays true.
QCoro::Task<std::string> createVM(Arguments args, APIClient& api, DrevanKitEngine& engine, VoiceToolLog log) {
  const auto hostname = textArg(args, "hostname");
  if (!hostname) co_return jsonText(errorJSON("missing 'hostname'"));
  std::string prompt;
  // A prompt that is absent or isn't text leaves the empty string and raises no error.
  if (const auto* v = args.if_contains("prompt"); v && v->is_string()) prompt = std::string(v->as_string());
  std::vector<std::string> tags;
  if (const auto* v = args.if_contains("tags"); v && v->is_array()) {
    for (const auto& t : v->as_array()) {
      if (!t.is_string()) {
        // One entry that isn't text discards the whole list: ["web", 3, "db"] gives no tags at
        // all, not just "web", and the creation goes on.
        tags.clear();
        break;
      }
      tags.emplace_back(t.as_string());
    }
  }
  std::exception_ptr failure;
  try {
    const auto check = co_await api.checkHostname(*hostname);
    // Validity decides the wording. A valid but unavailable name "is taken"; an invalid one "is
    // not valid", whatever the availability flag says. Nothing has been created when this answer
    // is returned.
    if (!check.valid || !check.available) {
      auto refusal = errorJSON("hostname '" + *hostname + (check.valid ? "' is taken" : "' is not valid"));
      refusal["detail"] = check.message.value_or("");
      co_return jsonText(refusal);
    }
    co_await api.createVM(*hostname, prompt, tags, false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return failedJSON("create_vm", failure);

  // The refresh has to come before the cache lookup, or the new VM's row could not be found there
  // yet.
  co_await refreshVMsLogged(engine, log);
  std::optional<VMListItem> vm;
  try {
    vm = co_await cachedVM(engine, *hostname);
  } catch (...) {
    // The VM was created; an unreadable cache only means no row yet.
    log("sync", VoiceLogLevel::warn, "cachedVM: " + platform::currentErrorText());
    vm.reset();
  }
  // Needs a cached row with a non-empty URL. The flag and the note below both come from this
  // value, so they can't contradict each other.
  const bool ready = vm && vm->drevanURL && !vm->drevanURL->empty();
  boost::json::object answer;
  answer["ok"] = true;
  answer["hostname"] = *hostname;
  // A missing row and a row with an empty status both read as "creating".
  answer["status"] = vm && !vm->status.empty() ? vm->status : std::string("creating");
  answer["ready_for_conversations"] = ready;
  answer["note"] = ready ? "VM is up; you can start_conversation on it now."
                         : "VM is still booting (~30\u201360s). Call refresh_vms before start_conversation; it'll be "
                           "ready when drevan_url is populated.";
  co_return jsonText(answer);
}

}  // namespace orvek::VoiceToolHandlers
