// The voice assistant's catalog: the 16 core tools, then enable_tool and the 13 long-tail tools, each with the
// description and parameter schema the speech model reads and the handler it runs. The texts are the model's
// instructions and stay exactly as they are.

#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Voice/VoiceSettings.h"
#include "App/VoiceTools/VoiceEventBus.h"
#include "App/VoiceTools/VoiceToolRegistry.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

using namespace VoiceToolHandlers;

namespace {

using Handler = std::function<QCoro::Task<std::string>(Arguments)>;
using AccountHandler = std::function<QCoro::Task<std::string>(Arguments, APIClient&, DrevanKitEngine&)>;
using Params = std::vector<std::pair<std::string, Prop>>;

// A handler over the account's service client and sync engine; a session without an account answers so.
Handler withAccount(APIClient* api, DrevanKitEngine* engine, AccountHandler handler) {
  // The pointers are copied in when the catalog is built, and nothing here owns what they point
  // to. A tool therefore stays bound to the account it was built with: one built from null
  // pointers keeps answering the error after a later sign-in, until the catalog is built again.
  // Both objects must outlive the calls made through the handler.
  return [api, engine, handler = std::move(handler)](Arguments a) {
    // The test runs at call time, so a session without an account still offers the tool and the
    // model gets a JSON error it can read. Both pointers must be set even for a handler that uses
    // only one: listVMs takes just the engine and listKnownTags just the client, yet each is
    // refused if either is null.
    if (!api || !engine) return answerNow(jsonText(errorJSON("no signed-in account")));
    // From here on the handler holds references, so the account handlers in the catalogs need no
    // null test of their own. This lambda is not itself a coroutine; it starts the handler and
    // hands its task straight back to the caller.
    return handler(std::move(a), *api, *engine);
  };
}

// Tells the session of a new speed while the registry lives.
std::function<void(double)> speedListener(std::weak_ptr<VoiceToolRegistry> weak) {
  // Holds the registry weakly because the function may outlive it, and because a shared pointer
  // kept inside one of the registry's own tools would form a cycle that keeps the registry alive
  // for good.
  return [weak = std::move(weak)](double speed) {
    // The lock keeps the registry alive for the length of the callback. onSpeedChanged is looked
    // up at each call, so a listener set after the catalog was built is still reached. It is
    // tested first because calling an empty std::function throws; with no registry or no listener
    // the new speed is simply not announced.
    if (auto registry = weak.lock(); registry && registry->onSpeedChanged) registry->onSpeedChanged(speed);
  };
}

// Serves both uses of enable_tool: with no usable name it lists the long-tail tools and unlocks
// nothing, and with a name it asks the registry to unlock that one tool. Every path returns JSON
// text, failures included, so the model always has something to act on.
std::string enableTool(const Arguments& args, const std::weak_ptr<VoiceToolRegistry>& weak) {
  const auto registry = weak.lock();
  // The shared pointer taken above is held until the function returns, so the tool pointers read
  // from the registry below cannot be left dangling by the registry going away in the middle of
  // the answer.
  if (!registry) return jsonText(errorJSON("registry gone"));
  std::string name;
  // A missing name, a null or a value of another type leaves the string empty and so leads to the
  // listing, not to an error. Surrounding blanks are dropped: \" change_speed \" is looked up as
  // \"change_speed\", and a name made only of blanks counts as empty.
  if (const auto* v = args.if_contains("name"); v && v->is_string()) {
    name = std::string(platform::trimmed(std::string_view(v->as_string())));
  }
  if (name.empty()) {
    boost::json::array tools;
    // Each entry carries the short hint in place of the full description, which keeps the listing
    // small; the description follows once the tool is unlocked. The enabled flag shows which tools
    // this registry has already unlocked, so the model need not ask for them again.
    for (const VoiceTool* tool : registry->longTailTools()) {
      tools.push_back(boost::json::object{{"name", tool->name},
                                          {"hint", tool->enableHint},
                                          {"enabled", registry->enabledLongTail().contains(tool->name)}});
    }
    // The size is read before the object is built. The entries of a braced list are evaluated from
    // left to right, so the array has already been moved away when the count entry is reached, and
    // asking for its size there would no longer give the number of tools.
    const auto count = static_cast<std::int64_t>(tools.size());
    return jsonText(boost::json::object{
        {"tools", std::move(tools)},
        {"count", count},
        {"note", "Call enable_tool again with a specific 'name' to unlock. The full how-to-hold description is "
                 "delivered when the tool becomes active."}});
  }
  // The lookup and the unlocking are one step in the registry, and a null result means that no
  // long-tail tool goes by this name. The name is put back into the error text so that the model
  // can see what it asked for and correct it.
  const VoiceTool* tool = registry->enable(name);
  if (!tool) return jsonText(errorJSON("no long-tail tool named '" + name + "'"));
  // The description is sent back in the answer itself, so the model can read the tool's
  // instructions in the same turn in which it was unlocked.
  return jsonText(boost::json::object{{"ok", true},
                                      {"enabled", tool->name},
                                      {"description", tool->description},
                                      {"note", "Tool is now callable. The full description above tells you how to "
                                               "hold it."}});
}

// Shared by the helpers of both catalogs so that every tool is filled in the same way. Strings and
// the handler are taken by value and moved into the tool, while the parameters and required names
// are only read, so the temporaries written at the call sites need to live no longer than the
// call.
VoiceTool makeTool(VoiceTool::Category category, std::string name, std::string description, std::string hint,
                   const Params& params, const std::vector<std::string>& required, Handler handler) {
  VoiceTool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  // Parameters are a vector of pairs, not a map, so they are handed over in the order written. The
  // required names are a separate list of plain strings that the compiler cannot check against the
  // parameters: renaming a parameter means changing it in both places, and in the handler that
  // reads it.
  tool.parameters = Prop::objectSchema(params, required);
  tool.category = category;
  tool.handler = std::move(handler);
  tool.enableHint = std::move(hint);
  return tool;
}

}  // namespace

// Builds a fresh list on each call from the context and services as they stand at that moment.
// Handlers copy what they need from there, so replacing a member later, such as the client or the
// end-call callback, does not change tools that were already built.
std::vector<VoiceTool> VoiceToolRegistry::coreCatalog() {
  std::vector<VoiceTool> list;
  // Fixes the category to core and leaves the hint empty, since hints are shown only in the
  // listing of long-tail tools. Tools are appended in the order of the calls below.
  auto core = [&list](std::string name, std::string description, const Params& params,
                      const std::vector<std::string>& required, Handler handler) {
    list.push_back(makeTool(VoiceTool::Category::core, std::move(name), std::move(description), {}, params,
                            required, std::move(handler)));
  };
  // Members are copied into locals so that the lambdas can capture plain values. Naming context_
  // or services_ inside a handler would need a capture of this, a bare pointer to the registry
  // with no guard against its being gone.
  APIClient* api = context_.api;
  DrevanKitEngine* engine = context_.syncEngine;
  const VoiceToolLog log = services_.log;
  // Without the app's notes send_message reads an empty store of its own, which the handler keeps alive.
  McpAppContextCenter* notes = services_.appContextNotes ? services_.appContextNotes : ownNotes_.get();

  // The numbers of Prop::integer are the default, the smallest and the largest value: 10, 1, 50
  // for the limit matches the \"Default limit 10\" in the description. When a default changes, the
  // prose that repeats it has to change as well, because the model reads both.
  core("list_vms",
      "List the user's Orvek VMs (machines). Returns name, status, last activity, unread-conversation count, "
      "comment, tags, and emoji. Default sort is by last activity, descending. Default limit 10.",
      {{"sort_by", Prop::enumProp({"last_activity", "name", "unread"}, "last_activity",
          "Field to sort on. last_activity is the default and is almost always what you want.")},
       {"limit", Prop::integer(10, 1, 50, "Maximum number of VMs to return.")},
       {"offset", Prop::integer(0, 0, 500, "Pagination offset for list_vms.")},
       {"filter_status", Prop::stringOpt("Optional status filter, e.g. 'running', 'stopped'.")}},
      {},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        // Inside the lambda, api and engine are the references passed on by withAccount and hide
        // the pointers of the same names outside. The lambda captures only the log, so it cannot
        // reach the unchecked pointers by mistake.
        return listVMs(std::move(a), engine, log);
      }));
  // The smallest conversation_limit is 0 here, against 1 for the tools that exist to list
  // conversations, so that a machine's details can be asked for without any conversations.
  core("get_vm",
      "Look up a single VM by name and return its details plus a list of its most recent conversations. By default "
      "archived conversations are hidden; pass archived='yes' for an archive-only view or archived='any' to include "
      "both. Pass working='yes' to restrict to conversations the agent is currently working on.",
      {{"name", Prop::string("VM hostname.")},
       {"conversation_sort", Prop::enumProp({"updated", "created"}, "updated",
          "Sort key for the returned conversations.")},
       {"conversation_limit", Prop::integer(5, 0, 25, "How many conversations to include.")},
       {"archived", Prop::triFilter("no",
          "Archived filter for the embedded conversation list. 'no' (default) hides archived, 'yes' returns only "
          "archived, 'any' returns both.")},
       {"working", Prop::triFilter("any",
          "Working-status filter for the embedded conversation list. 'yes' = only conversations where the agent is "
          "currently working, 'no' = only idle, 'any' (default) = both.")}},
      {"name"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return getVM(std::move(a), engine, log);
      }));
  core("list_recent_conversations",
      "List recent conversations on a specific VM. Default limit 5. Each item includes the VM name so you can keep "
      "cross-references straight. Tri-state filters: `archived` ('no'=default, 'yes', 'any') and `working` "
      "('any'=default, 'yes', 'no').",
      {{"vm_name", Prop::string("VM hostname.")},
       {"limit", Prop::integer(5, 1, 25, "Max conversations.")},
       {"sort_by", Prop::enumProp({"updated", "created"}, "updated", "Sort key.")},
       {"archived", Prop::triFilter("no",
          "Archived filter. 'no' (default) hides archived, 'yes' returns only archived, 'any' returns both. Prefer "
          "this over the legacy include_archived flag.")},
       {"working", Prop::triFilter("any",
          "Working-status filter. 'yes' = only conversations where the agent is currently working, 'no' = only idle, "
          "'any' (default) = both. Use 'yes' for 'what's drevan working on?' and 'no' for 'what's done / waiting on "
          "me?'.")},
       {"include_archived", Prop::boolean(false,
          "DEPRECATED: prefer `archived`. If true, equivalent to archived='any'; otherwise has no effect when "
          "`archived` is set explicitly.")}},
      {"vm_name"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return listRecentConversations(std::move(a), engine, log);
      }));
  core("list_attention_conversations",
      "Across all VMs, list conversations that likely want the user's attention \u2014 ranked by unread count, "
      "then by recency. Use this for \"what's waiting for me?\" or \"walk me through my unread.\" Same `archived` "
      "and `working` tri-state filters as list_recent_conversations; defaults hide archived and include both working "
      "and idle. Set working='no' for \"what's finished and waiting for me?\" and working='yes' for \"what's still "
      "running?\".",
      {{"limit", Prop::integer(10, 1, 50, "Max conversations to return.")},
       {"archived", Prop::triFilter("no",
          "Archived filter. 'no' (default) hides archived, 'yes' returns only archived, 'any' returns both.")},
       {"working", Prop::triFilter("any",
          "Working-status filter. 'yes' = only conversations where the agent is currently working, 'no' = only idle, "
          "'any' (default) = both.")}},
      {},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return listAttentionConversations(std::move(a), engine, log);
      }));
  core("get_recent_messages",
      "Fetch recent messages in a conversation. Auto-syncs from the server before reading the local cache, so it "
      "works for conversations the user has never opened on this device (e.g. background work you just kicked off "
      "via start_conversation). Pass `vm_name` whenever you know it \u2014 without it, the sync step is skipped and "
      "you get only whatever happens to be cached. The caller chooses a limit; results are chronological (oldest "
      "first, newest last) and include explicit ordering metadata, timestamps, message type, and role: `user`, "
      "`agent`, or `tool`. Tool-use and tool-result messages are marked as `tool` so you can skip commit "
      "notifications or tool chatter and answer with the relevant user/agent message. If the agent is currently "
      "working, mention that briefly before summarizing any returned messages.",
      {{"vm_name", Prop::string(
          "VM hostname owning the conversation. Required for the auto-sync to know which drevan to talk to.")},
       {"conversation_id", Prop::string("Conversation id.")},
       {"limit", Prop::integer(5, 1, 25,
          "Maximum number of recent messages to return. Results are the selected recent messages in chronological "
          "order: oldest first, newest last.")}},
      {"vm_name", "conversation_id"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        // Takes the service client as well as the engine, unlike the listing tools above, which
        // are given the engine alone.
        return getRecentMessages(std::move(a), api, engine, log);
      }));
  // Only vm_name and prompt are in the required list. The model and directory are declared with
  // stringOpt and left out of it, so the speech model can omit them; making one of them mandatory
  // takes a change to both the declaration and the list.
  core("start_conversation",
      "Start a new drevan conversation on the named VM with the given prompt. The prompt MUST be the user's "
      "intended words \u2014 transcribe what they said, honoring self-corrections (last phrasing wins) and lightly "
      "cleaning up obvious speech-recognition artifacts. Do not paraphrase, summarize, or reword. Optional `model` "
      "and `cwd` override the VM defaults for this conversation; only pass them if the user asked for a specific "
      "model or directory. Call list_models first if the user named a model and you're not sure of its exact id.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"prompt", Prop::string("User's prompt, verbatim. Do NOT paraphrase.")},
       {"model", Prop::stringOpt(
          "Optional model id (e.g. 'sonnet-4', 'opus-4.5'). Use list_models to see what's available on this VM. Omit "
          "to use the VM's default.")},
       {"cwd", Prop::stringOpt(
          "Optional working directory for the conversation (absolute path on the VM). Omit for the VM default.")}},
      {"vm_name", "prompt"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return startConversation(std::move(a), api, engine);
      }));
  core("list_models",
      "List the LLM models advertised by the VM's drevan server.",
      {{"vm_name", Prop::string("VM hostname whose model list should be fetched.")}},
      {"vm_name"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return listModels(std::move(a), api, engine);
      }));
  core("send_message",
      "Send a follow-up message into an existing conversation. The text MUST be the user's intended words \u2014 "
      "honor self-corrections (last phrasing wins) but do not paraphrase, summarize, or reword.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"conversation_id", Prop::string("Existing conversation id.")},
       {"text", Prop::string("User's message, verbatim. Do NOT paraphrase.")}},
      {"vm_name", "conversation_id", "text"},
      withAccount(api, engine, [notes, own = ownNotes_](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        // The reference comes from a bare pointer. If the app supplied the notes, the app must
        // keep them alive as long as this tool can be called; the captured own covers only the
        // registry's own store. When the app supplies none, ownNotes_ must already be set, since
        // the pointer is followed here without a test.
        return sendMessage(std::move(a), api, engine, *notes);
      }));
  // Only the hostname is required, so the handler must cope with a call that has no prompt and no
  // tags, as well as with an empty prompt, which the parameter text allows.
  core("create_vm",
      "Create a new VM. Calls the server's hostname availability check first; if the hostname is taken or invalid, "
      "returns an explanatory error and does NOT create the VM.",
      {{"hostname", Prop::string("Desired hostname (already confirmed with user).")},
       {"prompt", Prop::string("Initial prompt for the new VM's first conversation. May be empty.")},
       {"tags", Prop::stringArray("Optional list of tags to apply.")}},
      {"hostname"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return createVM(std::move(a), api, engine, log);
      }));
  // The two empty braces are the parameters and the required names: the tool takes no input, and
  // whatever arguments still arrive are dropped by the lambda.
  core("list_known_tags",
      "List available tag values that can be applied to new VMs.",
      {}, {},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return listKnownTags(api);
      }));
  core("archive_conversation",
      "Archive a conversation. Use this when the user is done with a thread and wants it out of their inbox.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"conversation_id", Prop::string("Conversation id.")}},
      {"vm_name", "conversation_id"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        // Archiving and unarchiving share one handler and differ only in this last flag, true here
        // and false in unarchive_conversation. A change to setArchived therefore affects both
        // tools.
        return setArchived(std::move(a), api, engine, true);
      }));
  core("search",
      "Search VMs and conversations matching a term.\n"
      "\nScopes (any subset; omit for all): `vms` matches VM names and tags; `conversation_text` matches titles, "
      "snippets, and message bodies; `conversation_id` substring-matches conversation ids. Optional `vm_name` "
      "narrows non-VM hits to one machine.",
      {{"query", Prop::string("Search string.")},
       {"scopes", Prop::stringArray(
          "Subset of { 'vms', 'conversation_text', 'conversation_id' }. Omit or pass an empty array to search all "
          "three. 'conversation_text' matches conversation titles, snippets, AND cached message bodies.")},
       {"vm_name", Prop::stringOpt(
          "Optional VM hostname to restrict conversation/message hits to. No effect on the 'vms' scope.")},
       {"limit", Prop::integer(10, 1, 50, "Maximum number of hits to return.")}},
      {"query"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return search(std::move(a), api, engine, log);
      }));
  core("refresh_vms",
      "Force-refetch the user's VM list from the server. The read actions (list_vms, list_attention_conversations, "
      "get_vm) already auto-refresh, so you usually don't need this \u2014 call it only when the user explicitly "
      "asks (\"check again,\" \"refresh\") or after a create_vm while waiting for boot.",
      {}, {},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return refreshVMs(engine);
      }));
  // Not wrapped in withAccount, so the user can hang up even in a session without an account. The
  // callback is copied when the catalog is built, so it has to be in the context by then; one
  // assigned afterwards is not seen by this tool.
  core("end_call",
      "Hang up and end the voice session. Use this when the user says goodbye, \"I'm done,\" \"hang up,\" "
      "\"stop,\" or otherwise clearly signals they want voice mode to close. Briefly say goodbye in the same turn "
      "before calling this; the session ends shortly after.",
      {{"farewell", Prop::stringOpt("Optional short farewell the model already said aloud; not used server-side.")}},
      {},
      [onEndCall = context_.onEndCall](Arguments) { return answerNow(endCall(onEndCall)); });
  // Works without an account too. The smart pointer is copied into the handler, and the bare
  // pointer handed on may be null when the context has no event bus, so pullRecentEvents has to
  // accept that. Reading takes the events out, so a second call in a row does not bring the same
  // ones again.
  core("pull_recent_events",
      "Drain any \"what's new\" events that have accumulated since the last call \u2014 e.g. a VM you created has "
      "finished booting, or an agent finished thinking and replied. Use this proactively to follow up on background "
      "work you kicked off earlier (create_vm, start_conversation, send_message). Calling it with no pending events "
      "is cheap; it returns an empty list. Returned items include a short `summary` you can paraphrase to the user "
      "in one sentence.",
      {}, {},
      [events = context_.events](Arguments) { return answerNow(pullRecentEvents(events.get())); });
  core("unarchive_conversation",
      "Unarchive a previously archived conversation.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"conversation_id", Prop::string("Conversation id.")}},
      {"vm_name", "conversation_id"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return setArchived(std::move(a), api, engine, false);
      }));
  return list;
}

// Builds the unlocking tool and the tools it can unlock. The registry must already be owned by a
// shared_ptr when this runs, so it cannot be called from the constructor: weak_from_this would
// give an empty pointer there, and enable_tool would answer \"registry gone\" to every call.
std::vector<VoiceTool> VoiceToolRegistry::longTailCatalog() {
  std::vector<VoiceTool> list;
  // Repeats the helper of coreCatalog for the sake of enable_tool alone, the one tool in this list
  // with the core category.
  auto core = [&list](std::string name, std::string description, const Params& params,
                      const std::vector<std::string>& required, Handler handler) {
    list.push_back(makeTool(VoiceTool::Category::core, std::move(name), std::move(description), {}, params,
                            required, std::move(handler)));
  };
  // Takes one more string than the core helper. The description comes first and the hint second;
  // both are plain strings, so swapping them still compiles but would put the long text in the
  // listing and the short one in the instructions.
  auto longTail = [&list](std::string name, std::string description, std::string hint, const Params& params,
                          const std::vector<std::string>& required, Handler handler) {
    list.push_back(makeTool(VoiceTool::Category::longTail, std::move(name), std::move(description), std::move(hint),
                            params, required, std::move(handler)));
  };
  APIClient* api = context_.api;
  DrevanKitEngine* engine = context_.syncEngine;
  const VoiceToolLog log = services_.log;
  platform::UserDefaults* defaults = services_.defaults;
  // The defaults store is followed while the list is being built, not just when a tool is called,
  // so services_.defaults must be set before this method runs.
  const VoiceSettings settings(*defaults);
  // The addresses are copied once and used both in the texts below and in the docs handler, so
  // what the model is told and what the code works with come from the same source.
  const std::string support = services_.addresses.supportEmail;
  const std::string host = services_.addresses.docsHost;
  const std::string index = services_.addresses.docsIndexURL();

  // Marked core and not long-tail: it is the way to the locked tools, so it must not need
  // unlocking itself. Its handler gets the registry weakly, like the speed listener, and finishes
  // at once without waiting for the network.
  core("enable_tool",
      "Private internal action discovery. Some less-common actions are locked until needed so the active action "
      "set stays small.\n\nUsage:\n"
      "\u2022 Call enable_tool({}) or enable_tool({name: \"\"}) to discover what   exists. The response lists each "
      "available action with a short hint.\n"
      "\u2022 Then call enable_tool({name: \"<tool_name>\"}) to unlock it. The   response includes the action's full "
      "instructions. It becomes   immediately callable.\n"
      "\u2022 Only do this when the user asks for something the active actions   can't handle. Do not tell the user "
      "you're doing this. Do not say   \"tool\", \"long-tail\", \"catalog\", or `enable_tool` unless the user   "
      "explicitly asks how you work. Just accomplish the goal.",
      {{"name", Prop::stringOpt(
          "Name of the long-tail tool to unlock for this session. Pass an empty string (or omit) to instead get a "
          "catalog of available long-tail tools with short hints.")}},
      {},
      [weak = weak_from_this()](Arguments a) { return answerNow(enableTool(a, weak)); });
  // The default voice in the schema is the one saved when the list was built, so it does not
  // follow a later change until the catalog is built again. The description comes from
  // VoiceSettings, next to the voice ids it has to agree with.
  longTail("change_voice",
      VoiceSettings::changeVoiceDescription(),
      "Switch to a different TTS voice (disconnects + reconnects; loses conversational context).",
      {{"voice", Prop::enumProp(VoiceSettings::allowedVoiceIDs(), settings.voice(), "The new TTS voice id to use.")}},
      {"voice"},
      [defaults, onRestart = context_.onRestartRequest, log](Arguments a) {
        return answerNow(changeVoice(a, *defaults, onRestart, log));
      });
  // The range appears twice: as plain digits in the description and hint, and from minSpeed and
  // maxSpeed in the parameter. Changing the constants updates only the parameter, so the two texts
  // must be edited along with them.
  longTail("change_speed",
      "Change the TTS playback speed (how fast the agent talks). Range 0.25\u20131.5\u00D7; 1.0\u00D7 is default. "
      "The preference persists across calls and takes effect on the next assistant turn (no reconnect, no context "
      "loss).\n\nUse this when the user asks to slow down / speed up / talk normally. If they say something vague "
      "like \"a bit faster,\" nudge by ~0.15 from the current value and tell them the new rate. The user is "
      "technical and appreciates precision. The current speed is named in your system context.",
      "Change TTS playback speed (0.25\u20131.5\u00D7, persists across calls; applies between turns).",
      {{"speed", Prop::number(VoiceSettings::minSpeed, VoiceSettings::maxSpeed,
          "Playback speed multiplier. 1.0 is normal. Range " + speedText(VoiceSettings::minSpeed) +
          "\u2013" + speedText(VoiceSettings::maxSpeed) + ". Takes effect on the next turn.")}},
      {"speed"},
      [defaults, weak = weak_from_this(), log](Arguments a) {
        // changeSpeed has returned before answerNow wraps its result, so it can borrow the local
        // arguments; the handlers that return a task of their own get them moved in, because they
        // may still be running after this lambda has ended. The listener is made anew for each
        // call from the weak pointer.
        return answerNow(changeSpeed(a, *defaults, speedListener(weak), log));
      });
  // The preference tools work on the local defaults store alone, so they need no account and
  // answer immediately.
  longTail("get_preferences",
      "Read back the user's saved standing preferences verbatim. Use this only when the user explicitly asks "
      "(\"what do you remember about me?\", \"what are my preferences?\"). For every-turn behavior the preferences "
      "are already woven into your system prompt; you don't need a readback to follow them.",
      "Read back the user's saved preferences verbatim.",
      {}, {},
      [defaults](Arguments) { return answerNow(getPreferences(*defaults)); });
  // The limit stands in the prose as 1024 and in the parameter text as preferencesLimit. If the
  // constant changes, the prose must follow, or the model is told two different caps. The
  // parameter is required even for clearing, which is done with an empty string and not by leaving
  // it out.
  longTail("set_preferences",
      "Save (or clear) the user's standing preferences. Persisted across calls. Examples: \"Call me Zorvan.\", "
      "\"Always speak Spanish.\", \"Prefer extra-terse responses.\"\n"
      "\nRules:\n\u2022 NEVER write here without the user's explicit consent. If you   infer something might be a "
      "preference, ASK first (\"want me to   remember that?\").\n"
      "\u2022 Keep the saved string as short as possible while preserving /   encoding the user's desires. Compress "
      "freely; don't echo the   user's phrasing verbatim if a shorter form captures the same   intent. Cap is 1024 "
      "characters but a few short clauses is the   target shape.\n"
      "\u2022 To clear, pass an empty string.\n"
      "\u2022 Preferences take effect at the START of the next call. The   current call already loaded its system "
      "prompt; mention this   briefly if it matters.\n"
      "\u2022 To read back what's saved, privately unlock and use get_preferences   if it is not already active.",
      "Save / update / clear the user's standing preferences (persisted across calls).",
      {{"preferences", Prop::string(
          "The new preferences string (max " + std::to_string(VoiceSettings::preferencesLimit) +
          " chars). Keep it as short as possible while preserving the user's intent. Pass an empty string to clear.")}},
      {"preferences"},
      [defaults](Arguments a) { return answerNow(setPreferences(a, *defaults)); });
  longTail("provide_feedback",
      "Send a short feedback note from the user to " + support +
      ". Use for bug reports, feature requests, or general feedback about Orvek or this voice agent. (Do NOT use "
      "for talking to Drevan on a VM \u2014 use send_message or start_conversation for that).\n"
      "\n\u2022 Capture the user's note. If they dictated in a language other   than English, translate the body to "
      "English AND pass the   original language name as `original_language` so the email   includes a preamble "
      "noting it was translated.\n"
      "\u2022 Confirm with the user (\"send to Orvek support?\") before   calling unless they've already clearly "
      "said \"send it.\"",
      "Send a feedback note to " + support + " (dictated by the user).",
      {{"note", Prop::string(
          "The feedback body, in English. Translate to English if the user dictated in another language.")},
       {"original_language", Prop::stringOpt(
          "BCP-47-ish name of the language the user dictated in, if not English (e.g. 'Spanish'). Omit if English.")},
       {"subject", Prop::stringOpt("Short subject line. Defaults to 'Voice feedback' if omitted.")}},
      {"note"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        // Only the client is used, but withAccount still asks for the engine, so feedback cannot
        // be sent in a session without an account.
        return provideFeedback(std::move(a), api);
      }));
  // Needs no account: pages come through the fetch function from the services. The host is passed
  // to the handler as well as written into the texts, so the URL shapes described to the model and
  // the host given to lookupDocs cannot drift apart.
  longTail("lookup_docs",
      "Fetch a page of Orvek's user-facing documentation. Use this when the user asks a question about Orvek "
      "itself \u2014 features, integrations, how something works. This is a progressive-disclosure doc index.\n"
      "\nDo NOT use this tool to answer pricing or billing questions. If the user asks about plans, prices, "
      "upgrades, or billing, say you can't help with that in the app and suggest they check Orvek in a web browser.\n"
      "\nStart at `" + index + "`. That index points to per-topic markdown files under `https://" + host +
      "/docs/*.md`; follow links as needed. Only those two URL shapes are accepted; anything else returns an "
      "error.\n\nPages are returned as plain text, in full. Use this information to answer the user's question(s).",
      "Fetch an Orvek docs page (start at " + index + ") to answer questions about the product.",
      {{"url", Prop::string(
          "Either " + index + " or any https://" + host +
          "/docs/<path>.md URL discovered from the docs index or another docs page.")}},
      {"url"},
      [fetch = services_.docsFetch, host](Arguments a) { return lookupDocs(std::move(a), fetch, host); });
  longTail("set_vm_emoji",
      "Set a single emoji on a VM (used as a small visual marker in the VM list). Confirm the emoji with the user "
      "before calling.",
      "Change a VM's emoji.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"emoji", Prop::string("Single emoji to set on the VM.")}},
      {"vm_name", "emoji"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return setVMEmoji(std::move(a), api, engine, log);
      }));
  // An empty comment is a real value that clears the text, so the parameter stays required; a call
  // without it is then distinct from a request to clear.
  longTail("set_vm_comment",
      "Set or clear the free-form comment / description on a VM. Pass an empty string to clear.",
      "Set or clear a VM's comment / description.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"comment", Prop::string("New comment text. Empty string clears the comment.")}},
      {"vm_name", "comment"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return setVMComment(std::move(a), api, engine, log);
      }));
  // The text sends the model to list_known_tags first. That is a core tool, so it can be called
  // without another unlocking step.
  longTail("add_vm_tags",
      "Add one or more tags to a VM. Always confirm with the user. Call list_known_tags first to ensure correct "
      "spelling and hyphenization.",
      "Add one or more tags to a VM.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"tags", Prop::stringArray("Tags to add.")}},
      {"vm_name", "tags"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return addVMTags(std::move(a), api, engine, log);
      }));
  longTail("remove_vm_tags",
      "Remove one or more tags from a VM. No-op if the VM doesn't have those tags. Always confirm with the user.",
      "Remove one or more tags from a VM.",
      {{"vm_name", Prop::string("VM hostname.")},
       {"tags", Prop::stringArray("Tags to remove.")}},
      {"vm_name", "tags"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return removeVMTags(std::move(a), api, engine, log);
      }));
  // The description names upgrade_drevan, which is itself long-tail, and so tells the model to
  // unlock it first. Renaming that tool means changing this text too, since nothing ties the two
  // together but the spelling.
  longTail("rename_conversation",
      "Rename a conversation (sets its title/slug). The server sanitizes whatever string you pass into a URL-safe "
      "slug. Confirm the new name with the user once before calling.\n"
      "\nIf the response carries `drevan_too_old: true`, the VM is running an older drevan that doesn't know this "
      "endpoint. Tell the user and offer to upgrade drevan. If the user agrees, privately unlock and use "
      "upgrade_drevan if it is not already active.",
      "Rename a conversation (sets its slug/title).",
      {{"vm_name", Prop::string("VM hostname.")},
       {"conversation_id", Prop::string("Conversation id.")},
       {"title", Prop::string("New conversation title / slug. The server sanitizes it into a slug.")}},
      {"vm_name", "conversation_id", "title"},
      withAccount(api, engine, [log](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return renameConversation(std::move(a), api, engine, log);
      }));
  longTail("upgrade_drevan",
      "Trigger a self-upgrade of drevan on a VM. Drevan exits and restarts; Drevan will be briefly inaccessible. "
      "Before calling you must inform the user of this and get their confirmation. On success it returns `kicked: "
      "true` and a `note` you can paraphrase to the user.",
      "Self-upgrade drevan on a VM (VM becomes briefly inaccessible during restart).",
      {{"vm_name", Prop::string("VM hostname whose drevan should self-upgrade.")}},
      {"vm_name"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return upgradeDrevan(std::move(a), api, engine);
      }));
  // The text relies on the fields context_pressure and distill_suggested in the answer of
  // get_recent_messages; if that handler renames them, the model loses its cue to offer this tool.
  // The last two string literals before the parameters are joined by the compiler into a single
  // hint.
  longTail("distill_conversation",
      "Distill a long conversation into a new generation on the same conversation row. The server summarizes the "
      "existing thread and seeds a fresh context with that summary; previous messages stay visible to the user but "
      "no longer ship to the LLM. Use this when a conversation's context window is getting full (get_recent_messages "
      "flags `context_pressure` as \"elevated\" or \"high\" and sets `distill_suggested: true`).\n"
      "\nAlways confirm with the user before calling \u2014 distillation compresses history, so the user should know "
      "it's happening. Once they agree, just call it; the new generation seeds itself.",
      "Distill a long conversation into a new generation (fresh context seeded with a summary; same conversation "
      "row).",
      {{"vm_name", Prop::string("VM hostname.")},
       {"conversation_id", Prop::string("Conversation id to distill.")},
       {"model", Prop::stringOpt(
          "Optional model id for the new generation. Omit to inherit the conversation's current model.")},
       {"cwd", Prop::stringOpt("Optional working directory override for the new generation. Omit to inherit.")}},
      {"vm_name", "conversation_id"},
      withAccount(api, engine, [](Arguments a, APIClient& api, DrevanKitEngine& engine) {
        return distillConversation(std::move(a), api, engine);
      }));
  return list;
}

}  // namespace orvek
