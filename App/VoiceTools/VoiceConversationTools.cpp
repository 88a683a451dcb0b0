// start_conversation and send_message: one chat request to a VM's agent, answered once the agent accepted it.

#include "App/Conversation/AgentChatPost.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

namespace orvek::VoiceToolHandlers {

// Each required argument is checked before the first await, so a missing one is answered without
// the engine or the network being used. The model and cwd are optional and are handed on as
// textArg gave them, present or not.
QCoro::Task<std::string> startConversation(Arguments args, APIClient& api, DrevanKitEngine& engine) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto prompt = textArg(args, "prompt");
  if (!prompt) co_return jsonText(errorJSON("missing 'prompt'"));
  const auto model = textArg(args, "model");
  const auto cwd = textArg(args, "cwd");
  std::exception_ptr failure;
  try {
    const auto target = co_await agentTarget(engine, *vmName, NotReadyForm::longForm);
    // When errorText is set it is already the finished answer and goes back unchanged; agentURL is
    // used only past this point.
    if (target.errorText) co_return *target.errorText;
    const auto reply = co_await api.startConversation(target.agentURL, *prompt, model, cwd, std::nullopt);
    boost::json::object answer;
    // A reply without an id still yields the key, with an empty string.
    answer["conversation_id"] = reply.conversationID.value_or("");
    answer["status"] = reply.status;
    answer["vm_name"] = *vmName;
    co_return jsonText(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return jsonText(apiErrorJSON("start_conversation failed", failure));
}

// Unlike startConversation this needs an existing conversation's id, and the prompt travels in a
// ChatRequest body together with what appContextNotes contributes.
QCoro::Task<std::string> sendMessage(Arguments args, APIClient& api, DrevanKitEngine& engine,
                                     McpAppContextCenter& appContextNotes) {
  const auto vmName = textArg(args, "vm_name");
  if (!vmName) co_return jsonText(errorJSON("missing 'vm_name'"));
  const auto conversationID = textArg(args, "conversation_id");
  if (!conversationID) co_return jsonText(errorJSON("missing 'conversation_id'"));
  const auto text = textArg(args, "text");
  if (!text) co_return jsonText(errorJSON("missing 'text'"));
  std::exception_ptr failure;
  try {
    const auto target = co_await agentTarget(engine, *vmName, NotReadyForm::longForm);
    if (target.errorText) co_return *target.errorText;
    DrevanWire::ChatRequest body;
    body.message = *text;
    auto reply = co_await postChatWithAppContext(api, appContextNotes, target.agentURL, *conversationID, std::move(body));
    (void)co_await APIClient::decodeResponse<DrevanKit::ChatResponse>(std::move(reply));
    boost::json::object answer;
    // Reached only when both the post and the decoding of its reply ended without an exception.
    // The decoded reply is dropped, and the id returned is the one the caller passed in.
    answer["ok"] = true;
    answer["conversation_id"] = *conversationID;
    co_return jsonText(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  // An exception from the target lookup, the post or the decoding ends here and becomes JSON, so
  // it does not leave the coroutine.
  co_return jsonText(apiErrorJSON("send_message failed", failure));
}

}  // namespace orvek::VoiceToolHandlers
