/*
 * Answers VM edit commands, the host name check and the profile and support requests of a fixture
 * backend, and remembers what they change. A command enters at runVMEditCommand, which picks a
 * handler by the first word. The handler keeps the change in the KeptEdits object reached through
 * the FixtureEnv, or through UITestFixtureData for a copied VM, and replies with JSON. Later
 * replies read it back: applyEditedTags lays the kept tags, comments and emojis over a VM list,
 * shareSettingsJSON describes a VM's sharing, and profileJSON reports the account's region. One
 * mutex guards the kept maps, and the readers return copies, so their results can be used without
 * it.
 */
#include "App/Fixtures/FixtureAccountRoutes.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <charconv>
#include <utility>
#include <map>
#include <mutex>
#include <set>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRequest.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Logging.h"
#include "Platform/Text.h"

namespace orvek::fixtureaccount {

namespace {

namespace json = boost::json;
using fixture::bytes;

const platform::Logger& accountRoutesLog() {
  static const platform::Logger log("fixture");
  return log;
}

// The defaults are what a VM has until a share command changes it: private, port 8000, no links.
struct KeptShare {
  bool isPublic = false;
  std::int64_t port = 8000;
  std::vector<std::pair<std::string, std::string>> links;  // token, creation time
  // Counts links ever made, not links held. Removing a link does not lower it, so add, remove, add
  // gives tokens ending in 1 and then 2, and an old token does not come back to life.
  int linksMade = 0;
};

// In the maps by VM name a missing entry means "not edited", while an entry with an empty value
// means "edited to nothing"; readers rely on that difference. Edits belong to the VM, not to the
// account that made them; only regions are kept by account. The transparent std::less<> lets find
// take a string_view without building a string.
struct KeptEdits {
  // Not recursive: code that holds it must not call editedTags, editedComment, editedEmoji or
  // anything else that locks it again, or the thread deadlocks.
  std::mutex lock;
  std::map<std::string, std::vector<std::string>, std::less<>> tags;  // VM name -> its tags, sorted
  std::map<std::string, std::string, std::less<>> comments;           // VM name -> its comment
  std::map<std::string, std::string, std::less<>> emojis;             // VM name -> its emoji
  std::map<std::string, KeptShare, std::less<>> shares;               // VM name -> its sharing
  std::map<FixtureOwner, std::string> regions;                        // the region each account chose
};

// Hands out a mutable reference even for a const env, because readers need to lock the mutex too.
// Callers take the lock before they touch a map.
KeptEdits& kept(const FixtureEnv& env) { return env.state<KeptEdits>(); }

struct RegionChoice {
  const char* code;
  const char* display;
};
// The first entry is the region of an account that has not chosen one, and the profile lists the
// regions in this order, so reordering changes both.
constexpr RegionChoice kRegions[] = {{"iad", "Washington, DC"}, {"fra", "Frankfurt"}, {"sin", "Singapore"}};

// The names taken from the start. They partly come from the env, so the list is built anew for
// each call; VMs created later are not in it, and nameTaken asks for those separately.
std::vector<std::string> cannedVMNames(const FixtureEnv& env) {
  std::vector<std::string> names{env.alphaVMName(), env.betaVMName(), env.sharedRootVMName(),
                                 std::string(kFixtureSharedWebVMName), env.workVMName(),
                                 std::string(kRealDrevanVMName)};
  return names;
}

// The tags a VM has now in the list the account sees (the record's own "tags", else its "display_tags").
std::vector<std::string> currentTags(const FixtureEnv& env, std::string_view vmName, FixtureOwner account) {
  // A kept edit wins even when it is an empty list, so a VM whose last tag was removed does not
  // get its canned tags back.
  if (auto edited = editedTags(env, vmName)) return *edited;
  std::vector<std::string> tags;
  const auto body = platform::tryParseJson(UITestFixtureData::vmListJSON(env, vmName, account));
  const auto* object = body ? body->if_object() : nullptr;
  if (!object) return tags;
  // The first record with a tag array decides, and the search ends there. Records without one are
  // passed over, and a list that does not parse gives no tags.
  for (std::string_view key : {"vms", "shared_vms", "team_shared_vms"}) {
    const auto* list = object->if_contains(key);
    if (!list || !list->is_array()) continue;
    for (const auto& record : list->get_array()) {
      const auto* o = record.if_object();
      if (!o) continue;
      const auto* t = o->if_contains("tags");
      if (!t) t = o->if_contains("display_tags");
      if (!t || !t->is_array()) continue;
      for (const auto& tag : t->get_array()) {
        if (tag.is_string()) tags.emplace_back(tag.get_string());
      }
      return tags;
    }
  }
  return tags;
}

void respondJSON(FixtureRequest& r, int status, const json::object& body) {
  r.proto->respond(status, bytes(fixture::writeSorted(body)));
}

bool failing(FixtureRequest& r, std::string_view key) { return r.env().flag(key); }

// The words after the command name, without "--json" and without the flags the caller reads itself.
std::vector<std::string> operands(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  // Starts at 1 to skip the command name. The words tag, -d, web, old, --json leave web, old, so
  // flags may stand anywhere in the command.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--json" || words[i] == "-d") continue;
    out.push_back(words[i]);
  }
  return out;
}

bool runTagCommand(FixtureRequest& r, const std::vector<std::string>& words) {
  const bool removing = std::find(words.begin(), words.end(), "-d") != words.end();
  const auto args = operands(words);
  if (args.empty()) {
    respondJSON(r, 400, {{"error", "Name a VM and at least one tag."}});
    return true;
  }
  const std::string& vm = args.front();
  const std::vector<std::string> changed(args.begin() + 1, args.end());
  // Read before the lock below is taken, since currentTags locks the same mutex through
  // editedTags.
  auto tags = currentTags(r.env(), vm, *r.account);
  // The set drops duplicates and sorts: tags b, a plus the added a, c become a, b, c. Removing a
  // tag the VM does not have changes nothing.
  std::set<std::string> set(tags.begin(), tags.end());
  for (const auto& tag : changed) {
    if (removing) {
      set.erase(tag);
    } else {
      set.insert(tag);
    }
  }
  std::vector<std::string> now(set.begin(), set.end());
  {
    auto& edits = kept(r.env());
    std::lock_guard guard(edits.lock);
    // Stores the whole resulting list, not the difference, so from here on this entry replaces the
    // VM's canned tags.
    edits.tags[vm] = now;
  }
  json::array list;
  for (const auto& tag : now) list.emplace_back(fixture::jsonString(tag));
  respondJSON(r, 200, {{"vm_name", fixture::jsonString(vm)}, {"tags", std::move(list)}});
  return true;
}

bool runCopyCommand(FixtureRequest& r, const std::vector<std::string>& words) {
  const auto args = operands(words);
  if (args.size() < 2) {
    respondJSON(r, 400, {{"error", "Name the VM to copy and the copy's name."}});
    return true;
  }
  const std::string& source = args[0];
  const std::string& copy = args[1];
  // Checked before anything is recorded, so a refused copy leaves no trace.
  if (nameTaken(r.env(), copy)) {
    respondJSON(r, 409, {{"error", fixture::jsonString("A VM named " + copy + " already exists.")}});
    return true;
  }
  // The copy starts with the source's tags as they are now, kept edits included. The source's
  // comment, emoji and sharing are not carried over here.
  UITestFixtureData::recordCreatedVM(r.env(), copy, currentTags(r.env(), source, *r.account), *r.account);
  respondJSON(r, 200, {{"vm_name", fixture::jsonString(copy)}, {"source", fixture::jsonString(source)}});
  return true;
}

// The words of a command line as the service's shell reads them: blanks separate words, single quotes keep
// everything up to the next single quote, a backslash outside quotes keeps the next character ('it'\''s' is it's).
std::vector<std::string> shellWordsOfCommand(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: '' sets it without adding a character, so an empty quoted
  // argument still counts as a word.
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      inWord = true;
      const auto end = line.find('\'', i + 1);
      // Takes the text between the quotes as it is, backslashes included. Without a closing quote
      // the rest of the line belongs to the word, and the loop ends.
      word.append(line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1));
      if (end == std::string_view::npos) break;
      // Moves to the closing quote; the loop's own step then passes it. The word stays open, so
      // text right after the quote joins it: 'it'\''s' adds it, then the escaped quote, then s.
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      inWord = true;
      word += line[++i];
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      inWord = true;
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// "comment <vm> <text>" (the text after "--" when it looks like an option) and "emoji <vm> <emoji> --json".
bool runCommentOrEmojiCommand(FixtureRequest& r, std::string_view command) {
  auto words = shellWordsOfCommand(command);
  const bool emoji = words.front() == "emoji";
  // Only the emoji command drops a trailing --json; in a comment the same word is part of the
  // text.
  if (emoji && !words.empty() && words.back() == "--json") words.pop_back();
  // Done before the count below, so "comment web --" is left with two words and is refused, while
  // "comment web -- -x" stores -x.
  if (words.size() > 2 && words[2] == "--") words.erase(words.begin() + 2);
  if (words.size() < 3) {
    respondJSON(r, 400, {{"error", emoji ? "Name a VM and an emoji." : "Name a VM and a comment."}});
    return true;
  }
  const std::string& vm = words[1];
  std::string value = words[2];
  // Unquoted text arrives as several words and is joined with single blanks, so a run of blanks
  // between them shrinks to one; quoted text keeps its own.
  for (std::size_t i = 3; i < words.size(); ++i) value += " " + words[i];
  // A comment of one blank clears it.
  if (!emoji && platform::trimmed(value).empty()) value.clear();
  {
    auto& edits = kept(r.env());
    std::lock_guard guard(edits.lock);
    (emoji ? edits.emojis : edits.comments)[vm] = value;
  }
  respondJSON(r, 200, {{"vm_name", fixture::jsonString(vm)}, {emoji ? "emoji" : "comment", fixture::jsonString(value)}});
  return true;
}

// "share set-public|set-private|port|add-link|remove-link <vm> ... --json": kept for the next "share show".
bool runShareChangeCommand(FixtureRequest& r, std::string_view command) {
  auto words = shellWordsOfCommand(command);
  if (!words.empty() && words.back() == "--json") words.pop_back();
  // False means nothing was answered and nothing kept, which leaves "share show" and commands
  // without a VM to the caller.
  if (words.size() < 3 || words[1] == "show") return false;
  const std::string& action = words[1];
  const std::string& vm = words[2];
  auto& edits = kept(r.env());
  std::lock_guard guard(edits.lock);
  // Creates the entry with its defaults the first time a VM's sharing is changed. The reference
  // points into the map, so the lock is held until the function returns.
  auto& share = edits.shares[vm];
  if (action == "set-public" || action == "set-private") {
    share.isPublic = action == "set-public";
  } else if (action == "port" && words.size() > 3) {
    std::int64_t port = 0;
    const auto& text = words[3];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing text: "80a" parses as 80 but stops at the a. A number too
    // large for the type comes back in ec, and 0 or 70000 fails the range. The old port stays in
    // each case.
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
      respondJSON(r, 400, {{"error", "That is no port."}});
      return true;
    }
    share.port = port;
  } else if (action == "add-link") {
    // Raised before use, so the first link of a VM named web gets the token fixture-share-web-1.
    const auto made = ++share.linksMade;
    share.links.emplace_back("fixture-share-" + vm + "-" + std::to_string(made),
                             fixtureDateString(r.proto->backend().scheduler().nowWall()));
  } else if (action == "remove-link" && words.size() > 3) {
    // A token that matches no link removes nothing and still gets the ok reply.
    std::erase_if(share.links, [&](const auto& link) { return link.first == words[3]; });
  } else {
    respondJSON(r, 400, {{"error", "Unknown share command."}});
    return true;
  }
  respondJSON(r, 200, {{"status", "ok"}});
  return true;
}

json::object profileJSON(const FixtureEnv& env, FixtureOwner account) {
  std::string region;
  {
    auto& edits = kept(env);
    std::lock_guard guard(edits.lock);
    // Copies the region out, so the lock is free again before the VM list is built below.
    if (auto it = edits.regions.find(account); it != edits.regions.end()) region = it->second;
  }
  if (region.empty()) region = kRegions[0].code;
  // Falls back to the code itself as the display name if the table has no such region.
  std::string display = region;
  json::array regions;
  for (const auto& choice : kRegions) {
    if (region == choice.code) display = choice.display;
    regions.emplace_back(json::object{{"code", choice.code}, {"display", choice.display}});
  }
  json::array boxes;
  if (auto list = platform::tryParseJson(UITestFixtureData::vmListJSON(env, std::nullopt, account))) {
    // Only the "vms" list is read; VMs in the shared lists do not appear among the profile's
    // boxes.
    if (const auto* own = list->is_object() ? list->get_object().if_contains("vms") : nullptr; own && own->is_array()) {
      for (const auto& record : own->get_array()) {
        const auto* o = record.if_object();
        const auto* name = o ? o->if_contains("vm_name") : nullptr;
        if (!name || !name->is_string()) continue;
        json::object box{{"name", name->get_string()}};
        if (const auto* status = o->if_contains("status"); status && status->is_string()) box["status"] = *status;
        boxes.emplace_back(std::move(box));
      }
    }
  }
  return {{"user",
           json::object{{"email", fixture::jsonString(UITestFixtureData::email(account))},
                        {"region", fixture::jsonString(region)},
                        {"regionDisplay", fixture::jsonString(display)}}},
          {"boxes", std::move(boxes)},
          {"availableRegions", std::move(regions)}};
}

void routeRegion(FixtureRequest& r) {
  const auto body = platform::tryParseJson(r.bodyBytes().toStdString());
  const auto* object = body ? body->if_object() : nullptr;
  const auto* code = object ? object->if_contains("region") : nullptr;
  const auto* choice = std::find_if(std::begin(kRegions), std::end(kRegions), [&](const RegionChoice& c) {
    // The code pointer is null for a body that is not JSON, is not an object or has no region. No
    // entry matches then, so those cases share the 400 reply with an unknown code.
    return code && code->is_string() && code->get_string() == c.code;
  });
  if (choice == std::end(kRegions)) {
    respondJSON(r, 400, {{"error", "That region is not offered."}});
    return;
  }
  {
    auto& edits = kept(r.env());
    std::lock_guard guard(edits.lock);
    edits.regions[*r.account] = choice->code;
  }
  respondJSON(r, 200, {{"region", choice->code}, {"regionDisplay", choice->display}});
}

}  // namespace

// Covers both sources of names, canned and created. The copy command and the host name check both
// ask here, so they agree on what is free.
bool nameTaken(const FixtureEnv& env, std::string_view name) {
  const auto canned = cannedVMNames(env);
  if (std::find(canned.begin(), canned.end(), name) != canned.end()) return true;
  return UITestFixtureData::isCreatedVM(env, name);
}

// No value means the tags were not edited, and an empty vector means all were removed. The result
// is a copy, since the map may change as soon as the lock is released.
std::optional<std::vector<std::string>> editedTags(const FixtureEnv& env, std::string_view vmName) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  if (auto it = edits.tags.find(vmName); it != edits.tags.end()) return it->second;
  return std::nullopt;
}

std::map<std::string, std::vector<std::string>, std::less<>> allEditedTags(const FixtureEnv& env) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  return edits.tags;
}

// Changes the list in place. The lock is taken anew inside each lookup, so a caller must not hold
// it.
void applyEditedTags(const FixtureEnv& env, json::object& listBody) {
  for (std::string_view key : {"vms", "team_vms", "shared_vms", "team_shared_vms"}) {
    auto* list = listBody.if_contains(key);
    if (!list || !list->is_array()) continue;
    for (auto& record : list->get_array()) {
      auto* o = record.if_object();
      const auto* name = o ? o->if_contains("vm_name") : nullptr;
      if (!name || !name->is_string()) continue;
      // A copy: setting a key below can move the record's keys and values to a new table, and a short name is
      // held inside its value.
      const std::string vm(name->get_string());
      if (auto comment = editedComment(env, vm)) {
        // An empty comment removes the key, so the record looks like one that has no comment; an
        // empty emoji below is written as an empty string instead.
        if (comment->empty()) o->erase("comment");
        else (*o)["comment"] = fixture::jsonString(*comment);
      }
      if (auto emoji = editedEmoji(env, vm)) (*o)["emoji"] = fixture::jsonString(*emoji);
      const auto tags = editedTags(env, vm);
      // Leaves the record's own tags alone when no edit is kept; an empty edit goes on and writes
      // an empty array.
      if (!tags) continue;
      // The array replaces the key the record already uses: "display_tags" only if it has that and
      // no "tags", otherwise "tags". This is the same preference as in currentTags, so a record
      // does not end up with two differing lists.
      json::array values;
      for (const auto& tag : *tags) values.emplace_back(fixture::jsonString(tag));
      (*o)[o->contains("tags") || !o->contains("display_tags") ? "tags" : "display_tags"] = std::move(values);
    }
  }
}

// True means a reply was sent, false that the command is not one of these and the caller may still
// answer it.
bool runVMEditCommand(FixtureRequest& r, std::string_view command) {
  // The tag and copy handlers read *r.account without a check of their own, so this test has to
  // come first.
  if (!r.account) return false;
  const auto words = commandWords(command);
  if (words.empty()) return false;
  if (words.front() == "tag") return runTagCommand(r, words);
  if (words.front() == "cp") return runCopyCommand(r, words);
  // Comment, emoji and share handlers get the raw line, not these words, because they split it
  // again with shellWordsOfCommand to honour quotes and backslashes.
  if (words.front() == "comment" || words.front() == "emoji") return runCommentOrEmojiCommand(r, command);
  if (words.front() == "share") return runShareChangeCommand(r, command);
  return false;
}

std::string shareSettingsJSON(const FixtureEnv& env, std::string_view vmName) {
  // Stays at its defaults when no share command has named this VM, so the reply is then private,
  // port 8000, without links.
  KeptShare share;
  {
    auto& edits = kept(env);
    std::lock_guard guard(edits.lock);
    if (auto it = edits.shares.find(vmName); it != edits.shares.end()) share = it->second;
  }
  json::array links;
  for (const auto& [token, createdAt] : share.links) {
    links.emplace_back(json::object{{"token", fixture::jsonString(token)},
                                    {"created_at", fixture::jsonString(createdAt)},
                                    {"use_count", 0},
                                    {"last_used_at", nullptr}});
  }
  // The reply carries every key the client reads, as the service's does, for the VM the command named: its name
  // and its address, so a link made for one VM never points at another.
  const std::string vm(vmName);
  json::object o{{"vm_name", fixture::jsonString(vm)},
                 {"public", share.isPublic},
                 {"ports", json::array{}},
                 {"links", std::move(links)},
                 {"status", share.isPublic ? "public" : "private"},
                 {"port", share.port},
                 {"url", fixture::jsonString("https://" + vm + "." + std::string(kFixtureInternalVMDomain))}};
  return fixture::writeSorted(o);
}

// An empty string means the comment was cleared, and no value that it was not edited; callers must
// keep the two apart.
std::optional<std::string> editedComment(const FixtureEnv& env, std::string_view vmName) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  if (auto it = edits.comments.find(vmName); it != edits.comments.end()) return it->second;
  return std::nullopt;
}

// A copy of the whole map taken under one lock, so its entries belong to the same moment. Cleared
// comments are in it as empty strings.
std::map<std::string, std::string, std::less<>> allEditedComments(const FixtureEnv& env) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  return edits.comments;
}

std::map<std::string, std::string, std::less<>> allEditedEmojis(const FixtureEnv& env) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  return edits.emojis;
}

std::optional<std::string> editedEmoji(const FixtureEnv& env, std::string_view vmName) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  if (auto it = edits.emojis.find(vmName); it != edits.emojis.end()) return it->second;
  return std::nullopt;
}

void routeCheckHostname(FixtureRequest& r) {
  const auto body = platform::tryParseJson(r.bodyBytes().toStdString());
  const auto* object = body ? body->if_object() : nullptr;
  const auto* hostname = object ? object->if_contains("hostname") : nullptr;
  const std::string name = hostname && hostname->is_string() ? std::string(hostname->get_string()) : std::string();
  // As the service does, a name longer than a host label is refused as invalid, saying so.
  if (name.size() > 63) {
    respondJSON(r, 200, {{"available", false},
                         {"message", fixture::jsonString("The name is too long: a VM name has at most 63 characters.")},
                         {"valid", false}});
    return;
  }
  if (!name.empty() && nameTaken(r.env(), name)) {
    // The name is well formed but in use, hence valid true with available false.
    respondJSON(r, 200, {{"available", false},
                         {"message", fixture::jsonString("A VM named " + name + " already exists.")},
                         {"valid", true}});
    return;
  }
  respondJSON(r, 200, {{"available", true}, {"message", nullptr}, {"valid", true}});
}

// The order of the checks decides the reply: another path returns false unanswered, a missing
// account gives 401 even when a failure flag is set, and only then do the flags force a 500.
bool routeProfileAndSupport(FixtureRequest& r) {
  const bool profile = r.is("GET", "/api/profile") || r.is("POST", "/api/profile/region");
  const bool support = r.is("POST", "/api/profile/support");
  if (!profile && !support) return false;
  if (!r.account) {
    r.proto->respond(401, bytes(R"({"error":"fixture: invalid bearer"})"));
    return true;
  }
  // One flag fails both reading the profile and changing the region; support has its own.
  if (profile && failing(r, "UITest.FailProfile")) {
    r.proto->respond(500, bytes(R"({"error":"fixture: the profile failed","path":"/api/profile"})"));
    return true;
  }
  if (support && failing(r, "UITest.FailSupport")) {
    r.proto->respond(500, bytes(R"({"error":"fixture: the support request failed","path":"/api/profile/support"})"));
    return true;
  }
  if (r.is("GET", "/api/profile")) {
    respondJSON(r, 200, profileJSON(r.env(), *r.account));
  } else if (profile) {
    routeRegion(r);
  } else {
    // Logs the size only, so the text of the message stays out of the log.
    accountRoutesLog().info("[fixture] support message received (" + std::to_string(r.bodyBytes().size()) + " bytes)");
    respondJSON(r, 200, {{"ok", true}});
  }
  return true;
}

// Empties the maps but keeps the KeptEdits object and its mutex, so references from kept stay
// valid. With the share entries gone, link numbers start at 1 again. VMs recorded by the copy
// command are not held here and are not cleared by this.
void resetForTesting(const FixtureEnv& env) {
  auto& edits = kept(env);
  std::lock_guard guard(edits.lock);
  edits.tags.clear();
  edits.comments.clear();
  edits.emojis.clear();
  edits.shares.clear();
  edits.regions.clear();
}

}  // namespace orvek::fixtureaccount
