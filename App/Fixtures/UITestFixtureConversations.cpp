/*
 * Builds the canned conversation data for UI tests: a fixed list per VM, overlaid with changes
 * made during a run and with switches read from the environment's flags and defaults. Setters
 * write into stores held by the environment, each guarded by a mutex, and getters check those
 * stores before falling back to the built-in values. The record builder at the end pulls these
 * getters together into one JSON object, then lets flag-driven overrides replace fields in a fixed
 * order. A conversation's place in its VM's list also sets its update time, so list order is part
 * of the data.
 */
#include "App/Fixtures/UITestFixtureData.h"

#include <map>
#include <mutex>
#include <set>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

namespace json = boost::json;

std::string emptyConversationID(const FixtureEnv& env) {
  // The fallback applies only when the default is absent; a value that is present is used as it
  // stands.
  auto value = env.defaults().stringForKey("UITest.EmptyConversationID");
  return value ? *value : std::string("conv-alpha-empty");
}

std::optional<std::string> parentOf(std::string_view id) {
  if (id == "conv-alpha-sub-running" || id == "conv-alpha-sub-done") return std::string("conv-alpha-1");
  return std::nullopt;
}

bool isUnreadConversation(std::string_view id) {
  return id == "conv-alpha-2" || id == "conv-alpha-sub-done" || id == "conv-beta-1" || id == "conv-alpha-archived";
}

// Tags and slug overrides share one lock; the archived store, the working set and the draft set have their own.
struct NamingStore {
  std::mutex mutex;
  // Seeds only: setting tags for one of these ids replaces its whole list. The transparent
  // comparator lets lookups take a string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> tags{
      {"conv-alpha-1", {"ios", "bug"}}, {"conv-alpha-2", {"ios"}}, {"conv-beta-1", {"backend"}}};
  std::map<std::string, std::string, std::less<>> slugs;
};

NamingStore& naming(const FixtureEnv& env) { return env.state<NamingStore>(); }

struct FlagStore {
  std::mutex mutex;
  // Holds explicit overrides only. A missing id means "use the list's own flag", which differs
  // from a stored false.
  std::map<std::string, bool, std::less<>> values;
};

FlagStore& archivedStore(const FixtureEnv& env) { return env.state<FlagStore>(); }

struct IDSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;

  bool contains(std::string_view id) {
    std::lock_guard lock(mutex);
    return ids.contains(id);
  }
  void set(std::string_view id, bool on) {
    std::lock_guard lock(mutex);
    if (on) {
      ids.emplace(id);
    } else if (auto it = ids.find(id); it != ids.end()) {
      // Erased through the iterator because set::erase does not accept a string_view key before
      // C++23. Adding an id twice or removing an absent one changes nothing.
      ids.erase(it);
    }
  }
};

// Distinct empty types, so that state<>() can tell the two sets apart; asking for IDSet itself in
// both places would make them share one.
struct WorkingSet : IDSet {};
struct ServerDraftSet : IDSet {};

IDSet& workingSet(const FixtureEnv& env) { return env.state<WorkingSet>(); }

IDSet& serverDraftSet(const FixtureEnv& env) { return env.state<ServerDraftSet>(); }

std::string compactStrings(const std::vector<std::string>& values, bool sorted) {
  json::array array;
  for (const auto& v : values) array.emplace_back(fixture::jsonString(v));
  // The array is returned as text because the record carries it inside a string field, for example
  // ["ios","bug"] as one string value.
  auto text = platform::writeJson(array, platform::JsonWriteOptions{.sortedKeys = sorted});
  return text.empty() ? "[]" : text;
}

// Split at every comma, drop empty pieces, then trim blanks and tabs (a piece of only blanks stays, empty).
std::vector<std::string> quickReplies(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The bound includes size() so that text after the last comma is handled; the final step sets
  // pos to size() + 1, which ends the loop and keeps substr in range. "Yes,, No ,Later" gives
  // "Yes", "No" and "Later".
  while (pos <= text.size()) {
    auto end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    auto piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    auto first = piece.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
      out.emplace_back();
      continue;
    }
    auto last = piece.find_last_not_of(" \t");
    out.emplace_back(piece.substr(first, last - first + 1));
  }
  return out;
}

std::string chattyTail() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 24; ++i) {
    lines.push_back("=== RUN   TestAdaptivePools/case_" + std::to_string(i));
    lines.push_back("--- PASS: TestAdaptivePools/case_" + std::to_string(i) + " (0." + std::to_string(i % 10) + "1s)");
  }
  std::string tail;
  // The loop above makes 48 lines, two per case, so the last 20 start at index 28, the RUN line of
  // case_15, and end with the PASS line of case_24.
  for (std::size_t i = lines.size() - 20; i < lines.size(); ++i) {
    if (!tail.empty()) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

}  // namespace

// The bool is the built-in archived state and does not reflect setArchived; isArchived gives the
// current one. Reordering entries shifts the ordinals, and with them the updated_at values. An
// unknown VM name gives an empty list.
std::vector<std::pair<std::string, bool>> UITestFixtureData::conversationsOfVM(const FixtureEnv& env, std::string_view vmName) {
  if (vmName == env.alphaVMName()) {
    return {{"conv-alpha-1", false},        {"conv-alpha-draft", false},      {"conv-alpha-2", false},
            {emptyConversationID(env), false}, {"conv-alpha-sub-running", false}, {"conv-alpha-sub-done", false},
            {"conv-alpha-archived", true}};
  }
  if (vmName == env.betaVMName()) return {{"conv-beta-1", false}};
  return {};
}

bool UITestFixtureData::isArchived(const FixtureEnv& env, std::string_view id) {
  {
    // The override is looked up first, so a stored false can unarchive conv-alpha-archived. The
    // lock ends with this block, as the lists below are built afresh and need none.
    auto& store = archivedStore(env);
    std::lock_guard lock(store.mutex);
    if (auto it = store.values.find(id); it != store.values.end()) return it->second;
  }
  for (auto vm : {env.alphaVMName(), env.betaVMName()}) {
    for (const auto& [cid, archived] : conversationsOfVM(env, vm)) {
      if (cid == id) return archived;
    }
  }
  return false;
}

void UITestFixtureData::setArchived(const FixtureEnv& env, std::string_view id, bool archived) {
  auto& store = archivedStore(env);
  std::lock_guard lock(store.mutex);
  store.values.insert_or_assign(std::string(id), archived);
}

// Returns the index within the VM's list, so conv-alpha-2 gives 2 and conv-beta-1 gives 0. An
// unknown id also gives 0, the same as a first entry.
double UITestFixtureData::conversationOrdinal(const FixtureEnv& env, std::string_view id) {
  for (auto vm : {env.alphaVMName(), env.betaVMName()}) {
    auto list = conversationsOfVM(env, vm);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].first == id) return static_cast<double>(i);
    }
  }
  if (id.starts_with("fixture-bulk-")) {
    // Bulk ids carry their ordinal after the last "-c": "fixture-bulk-1-c12" gives 12. Without
    // "-c", npos + 2 wraps to 1, and the letters left in rest make the digit check return 0.
    auto at = id.rfind("-c");
    auto rest = id.substr(at + 2);
    // Only one to nine digits pass, so stod gets plain digits and cannot throw.
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return std::stod(std::string(rest));
  }
  return 0;
}

std::vector<std::string> UITestFixtureData::conversationTags(const FixtureEnv& env, std::string_view id) {
  auto& store = naming(env);
  std::lock_guard lock(store.mutex);
  auto it = store.tags.find(id);
  // The copy is made while the lock is held, so the caller's list is unaffected by later changes.
  return it == store.tags.end() ? std::vector<std::string>{} : it->second;
}

void UITestFixtureData::setConversationTags(const FixtureEnv& env, std::vector<std::string> tags, std::string_view id) {
  auto& store = naming(env);
  std::lock_guard lock(store.mutex);
  store.tags.insert_or_assign(std::string(id), std::move(tags));
}

std::optional<std::string> UITestFixtureData::slugOverride(const FixtureEnv& env, std::string_view id) {
  auto& store = naming(env);
  std::lock_guard lock(store.mutex);
  auto it = store.slugs.find(id);
  // nullopt means no override was stored, which lets the record builder choose its default slug.
  if (it == store.slugs.end()) return std::nullopt;
  return it->second;
}

void UITestFixtureData::setSlugOverride(const FixtureEnv& env, std::string slug, std::string_view id) {
  auto& store = naming(env);
  std::lock_guard lock(store.mutex);
  store.slugs.insert_or_assign(std::string(id), std::move(slug));
}

void UITestFixtureData::setWorking(const FixtureEnv& env, std::string_view id, bool working) {
  workingSet(env).set(id, working);
}

void UITestFixtureData::setServerDraft(const FixtureEnv& env, std::string_view id, bool draft) {
  serverDraftSet(env).set(id, draft);
}

// The order of checks decides the result: fixed rules for particular ids come before the working
// set, so setWorking(false) cannot stop conv-alpha-sub-running.
bool UITestFixtureData::isWorking(const FixtureEnv& env, std::string_view id) {
  // Once the rich transcript's stream reported its conversation state, the reply counts as finished.
  if (id == "conv-alpha-1" && env.flag("UITest.RichTranscript") && richTranscriptStateDelivered(env)) return false;
  if (id == "conv-alpha-1" && env.flag("UITest.MessageUserChat") && env.flag("UITest.MessageUserSlowSend")) return true;
  if (id == "conv-alpha-sub-running") return true;
  if (id == "conv-alpha-1" && env.flag("UITest.RichTranscript")) return true;
  return workingSet(env).contains(id);
}

// Start times are relative to now: 1608 seconds puts the silent job 26 min 48 s back, and 95
// seconds puts the chatty one 1 min 35 s back.
json::array UITestFixtureData::backgroundJobs(std::string_view id, platform::Instant now) {
  if (id != "conv-alpha-2") return {};
  return json::array{
      json::object{{"job_id", "job-silent"},
                   {"command", "cd ~/adaptive-pools; until grep -qE 'FAIL|DONE' c.log 2>/dev/null; do sleep 30; done; "
                               "tail -5 c.log"},
                   {"tail", ""},
                   {"started_at", fixture::jsonString(fixtureDateString(now.addingSeconds(-1608)))}},
      json::object{{"job_id", "job-chatty"},
                   {"command", "go test ./... -run TestAdaptivePools -count=1 -v"},
                   {"tail", fixture::jsonString(chattyTail())},
                   {"started_at", fixture::jsonString(fixtureDateString(now.addingSeconds(-95)))}}};
}

// The getters used here each take and release their own lock, so a setter on another thread can
// land between two fields; the record is not a single snapshot.
json::object UITestFixtureData::conversationRecord(const FixtureEnv& env, std::string_view id) {
  const bool unreadOn = env.flag("UITestUnread") && isUnreadConversation(id);
  std::string slug;
  if (auto stored = slugOverride(env, id)) {
    slug = *stored;
  } else if (id == "conv-alpha-sub-running") {
    slug = "fuzzyfind";
  } else if (id == "conv-alpha-sub-done") {
    slug = "code-review";
  } else {
    slug = std::string(id);
  }
  // Later list entries look older: conv-alpha-1 gets -60 and conv-alpha-archived, at index 6, gets
  // -66. At -5, conv-shared-busy is newer than all of them.
  const double updated = id == "conv-shared-busy" ? -5.0 : -60.0 - conversationOrdinal(env, id);
  // conv-alpha-draft stays a draft whatever setServerDraft stored for it.
  const bool isDraft = id == "conv-alpha-draft" || serverDraftSet(env).contains(id);
  json::object o{{"conversation_id", fixture::jsonString(id)},
                 {"slug", fixture::jsonString(slug)},
                 {"user_initiated", true},
                 {"created_at", fixture::jsonString(fixture::epochOffsetDate(-3600))},
                 {"updated_at", fixture::jsonString(fixture::epochOffsetDate(updated))},
                 {"cwd", "/home/orvek"},
                 {"archived", isArchived(env, id)},
                 {"model", fixture::jsonString(conversationModel(env, id))},
                 {"current_generation", 1},
                 {"working", isWorking(env, id)},
                 {"running_background_jobs", static_cast<std::int64_t>(backgroundJobs(id, kFixtureEpoch).size())},
                 {"last_attention_at", unreadOn ? 2000000000 : 1000},
                 {"read_at", 1500},
                 {"unread", unreadOn},
                 {"is_draft", isDraft},
                 {"draft", id == "conv-alpha-draft" ? "Draft message that should open in the composer" : ""},
                 {"tags", fixture::jsonString(compactStrings(conversationTags(env, id), true))},
                 {"conversation_options", ""}};
  if (auto parent = parentOf(id)) {
    o["parent_conversation_id"] = fixture::jsonString(*parent);
  } else {
    o["parent_conversation_id"] = nullptr;
  }

  auto& defaults = env.defaults();
  // For conv-alpha-1 the message-user options win when both flags are on; other ids still get the
  // rich transcript options.
  if (id == "conv-alpha-1" && env.flag("UITest.MessageUserChat")) {
    o["conversation_options"] = "{\"tool_overrides\":{\"message_user\":\"on\"}}";
  } else if (env.flag("UITest.RichTranscript")) {
    o["conversation_options"] = id == "conv-alpha-2"
                                    ? "{\"profile\":\"Default\",\"settings_edited\":true,\"thinking_level\":\"high\"}"
                                    : "{\"profile\":\"Default\"}";
  }
  if (auto suggestion = defaults.stringForKey("UITest.NextPromptSuggestion"); suggestion && !suggestion->empty()) {
    o["next_prompt_suggestion"] = fixture::jsonString(*suggestion);
    o["next_prompt_suggestion_seq"] = 1000000;
  }
  // Unlike the suggestion above, a present but empty value still writes the field, as "[]". Either
  // field alone is enough to set the sequence number.
  if (auto replies = defaults.stringForKey("UITest.NextPromptQuickReplies")) {
    o["next_prompt_quick_replies"] = fixture::jsonString(compactStrings(quickReplies(*replies), false));
    o["next_prompt_suggestion_seq"] = 1000000;
  }
  if (id == "conv-alpha-1" && env.flag("UITest.RichTranscript")) {
    // Runs after the defaults so these fields replace any of the same key, including the options
    // chosen above.
    for (const auto& field : richTranscriptConversationFields(env)) o[field.key()] = field.value();
  }
  // Applied after the transcript fields, so a directory found here decides cwd; otherwise the
  // earlier value stays.
  if (env.flag("UITest.Directories")) {
    if (auto directory = conversationDirectory(id)) o["cwd"] = fixture::jsonString(*directory);
  }
  // Comes last so that its slug, options and time win over the general rules, even a stored slug
  // override.
  if (id == "conv-beta-assistant") {
    o["slug"] = "assistant";
    o["conversation_options"] = "{\"profile\":\"Assistant\"}";
    o["preview"] = "Yes, I think they should. Want me to draft the reply?";
    o["updated_at"] = fixture::jsonString(fixture::epochOffsetDate(-7200));
  }
  return o;
}

}  // namespace orvek
