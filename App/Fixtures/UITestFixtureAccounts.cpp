/*
 * Serves the VM side of a canned service for UI tests: it tells which of two accounts a request
 * belongs to, which VMs that account sees, and writes the JSON list of them. The authorization
 * text is turned into an account first, and the list functions then take that account. The list is
 * put together in two ways, a few fixed records as JSON values and the created VMs as text through
 * CreatedVMWriter, and both must give the same sorted form. Agent URLs and edited tags are looked
 * up through the FixtureEnv on both ways, so a change to one lookup has to be made in the other.
 */
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

#include <QUrl>

#include <map>
#include <mutex>

#include "App/Fixtures/FixtureAccountRoutes.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "Platform/Json.h"

namespace orvek {

namespace {

namespace json = boost::json;

// Seconds in a day, for the offsets handed to epochOffsetDate: -90 * kDay is -7776000 seconds.
constexpr double kDay = 86400.0;
// Alpha appears in the owner's record and in the record shared with the second account. Both take
// the emoji and comment from here, so the two accounts start from the same text.
constexpr std::string_view kAlphaEmoji = "\U0001F170\uFE0F";
constexpr std::string_view kAlphaComment = "Personal website and blog";

std::string vmHostURL(std::string_view name) {
  return "https://" + fixtureVMHost(name);
}

std::string sshDest(std::string_view name) { return std::string(name) + "." + std::string(kFixtureServiceHost); }

// Each string is built from pointer and length, so a view needs no terminating zero.
json::array strings(std::initializer_list<std::string_view> values) {
  json::array out;
  for (auto v : values) out.emplace_back(json::string_view(v.data(), v.size()));
  return out;
}

json::object access(bool web, bool shell, bool admin) {
  return json::object{{"web", web}, {"shell", shell}, {"admin", admin}};
}

// The keys every VM owned by the viewer carries.
json::object ownedBase(const FixtureEnv& env, std::string_view name, std::string_view httpsURL, std::string_view creator) {
  // The status here is a starting value that createdVMRecord may overwrite. Tags, emoji, comment
  // and date are left to the caller, because not every owned VM has all of them.
  return json::object{{"vm_name", fixture::jsonString(name)},
                      {"ssh_dest", fixture::jsonString(sshDest(name))},
                      {"status", "running"},
                      {"region", "iad"},
                      {"https_url", fixture::jsonString(httpsURL)},
                      {"drevan_url", fixture::jsonString(UITestFixtureData::drevanURL(env, name))},
                      {"image", "ubuntu-22.04"},
                      {"region_display", "Washington, DC"},
                      {"creator_email", fixture::jsonString(creator)}};
}

// The web address comes from webURL and not from vmHostURL, so a "UITest.WebURL" setting redirects
// this VM alone among the owned ones.
json::object alphaRecord(const FixtureEnv& env) {
  auto o = ownedBase(env, env.alphaVMName(), UITestFixtureData::webURL(env), kFixturePrimaryEmail);
  o["tags"] = strings({"fixture"});
  o["emoji"] = fixture::jsonString(kAlphaEmoji);
  o["comment"] = fixture::jsonString(kAlphaComment);
  o["created_at"] = fixture::jsonString(fixture::epochOffsetDate(-90 * kDay));
  return o;
}

// Carries no comment key at all, which gives the list an owned VM without a comment next to alpha,
// which has one.
json::object betaRecord(const FixtureEnv& env) {
  auto o = ownedBase(env, env.betaVMName(), vmHostURL(env.betaVMName()), kFixturePrimaryEmail);
  o["tags"] = strings({"fixture"});
  o["emoji"] = fixture::jsonString("\U0001F171\uFE0F");
  o["created_at"] = fixture::jsonString(fixture::epochOffsetDate(-30 * kDay));
  return o;
}

// The second account's own VM. It has no "created_at", so a reader of the list has to accept a
// record without a date.
json::object workRecord(const FixtureEnv& env) {
  auto o = ownedBase(env, env.workVMName(), vmHostURL(env.workVMName()), kFixtureSecondEmail);
  o["tags"] = strings({"work"});
  o["emoji"] = fixture::jsonString("\U0001F4BC");
  o["comment"] = fixture::jsonString("Second account VM");
  return o;
}

// A shared record has another shape than an owned one: "owner_email", "access", "display_tags" and
// "terminal_url" take the place of "creator_email", "ssh_dest", "tags" and the region and image
// keys.
json::object sharedRootRecord(const FixtureEnv& env) {
  auto url = vmHostURL(env.sharedRootVMName());
  return json::object{{"vm_name", fixture::jsonString(env.sharedRootVMName())},
                      {"owner_email", fixture::jsonString(kFixtureTeammateEmail)},
                      {"status", "running"},
                      {"https_url", fixture::jsonString(url)},
                      {"terminal_url", fixture::jsonString(url + "/xterm")},
                      {"drevan_url", fixture::jsonString(UITestFixtureData::drevanURL(env, env.sharedRootVMName()))},
                      {"emoji", fixture::jsonString("\U0001F419")},
                      {"comment", "Team staging server for previewing changes before release"},
                      {"display_tags", strings({"shared"})},
                      {"access", access(true, true, false)}};
}

// The shared VM with web access only. Its agent address is joined from the host directly, without
// drevanURL, so an entry for it in "UITest.Drevans" has no effect on this record.
json::object sharedWebRecord() {
  auto url = vmHostURL(kFixtureSharedWebVMName);
  return json::object{{"vm_name", fixture::jsonString(kFixtureSharedWebVMName)},
                      {"owner_email", fixture::jsonString(kFixtureTeammateEmail)},
                      {"status", "running"},
                      {"https_url", fixture::jsonString(url)},
                      {"terminal_url", fixture::jsonString(url + "/xterm")},
                      {"drevan_url", fixture::jsonString(url + "/drevan")},
                      {"emoji", fixture::jsonString("\U0001F98A")},
                      {"display_tags", json::array{}},
                      {"access", access(true, false, false)}};
}

// The same VM as alphaRecord, in the shared shape and with the primary account as owner. The web
// and agent addresses go through webURL and drevanURL as they do for the owner, so a redirected
// address holds for both accounts, while the terminal address keeps the VM's own host.
json::object alphaSharedWithSecondRecord(const FixtureEnv& env) {
  return json::object{{"vm_name", fixture::jsonString(env.alphaVMName())},
                      {"owner_email", fixture::jsonString(kFixturePrimaryEmail)},
                      {"status", "running"},
                      {"https_url", fixture::jsonString(UITestFixtureData::webURL(env))},
                      {"terminal_url", fixture::jsonString(vmHostURL(env.alphaVMName()) + "/xterm")},
                      {"drevan_url", fixture::jsonString(UITestFixtureData::drevanURL(env, env.alphaVMName()))},
                      {"emoji", fixture::jsonString(kAlphaEmoji)},
                      {"comment", fixture::jsonString(kAlphaComment)},
                      {"display_tags", strings({"fixture"})},
                      {"access", access(true, true, false)}};
}

// This setting works as a switch too: when it is absent, the real agent's record is left out of
// the list and isVMVisible does not take its name as a fixed VM.
std::optional<std::string> realDrevanURL(const FixtureEnv& env) {
  return env.defaults().stringForKey("UITest.DrevanURL");
}

// The agent address is the configured one, taken as given. The web address and the ssh destination
// are still derived from the VM name.
json::object realDrevanRecord(const std::string& url) {
  return json::object{{"vm_name", fixture::jsonString(kRealDrevanVMName)},
                      {"ssh_dest", fixture::jsonString(sshDest(kRealDrevanVMName))},
                      {"status", "running"},
                      {"region", "iad"},
                      {"https_url", fixture::jsonString(vmHostURL(kRealDrevanVMName))},
                      {"drevan_url", fixture::jsonString(url)},
                      {"image", "ubuntu-22.04"},
                      {"tags", json::array{}},
                      {"region_display", "Washington, DC"},
                      {"creator_email", fixture::jsonString(kFixturePrimaryEmail)}};
}

// "UITest.Drevans": VM name -> agent URL; dropped whole when any value is not a string.
std::map<std::string, std::string, std::less<>> realAgentMap(const FixtureEnv& env) {
  // The transparent comparator lets drevanURL search with a string_view without first copying it
  // into a string.
  std::map<std::string, std::string, std::less<>> out;
  auto dict = env.defaults().dictionaryForKey("UITest.Drevans");
  if (!dict) return out;
  for (const auto& [key, value] : *dict) {
    const auto* s = std::get_if<std::string>(&value.storage);
    if (!s) return std::map<std::string, std::string, std::less<>>{};
    out.emplace(key, *s);
  }
  return out;
}

}  // namespace

// The whole header must match, so the "Bearer " prefix and letter case count. With a token of "t",
// "Bearer t" is the primary account, "Bearer t-second" is the second, and a missing or different
// header belongs to neither.
std::optional<UITestFixtureData::Account> UITestFixtureData::account(const FixtureEnv& env,
                                                                    std::optional<std::string_view> authorization) {
  if (!authorization) return std::nullopt;
  if (*authorization == authorizationHeader(env, Account::primary)) return Account::primary;
  if (*authorization == authorizationHeader(env, Account::second)) return Account::second;
  return std::nullopt;
}

// account() compares requests with this text, so the two accounts must never get the same header.
// The suffix is what keeps them apart.
std::string UITestFixtureData::authorizationHeader(const FixtureEnv& env, Account account) {
  auto header = "Bearer " + env.appToken();
  if (account == Account::second) header += "-second";
  return header;
}

std::string UITestFixtureData::email(Account account) {
  return std::string(account == Account::primary ? kFixturePrimaryEmail : kFixtureSecondEmail);
}

// Must agree with the lists that vmListText builds: a VM added to one account's fixed records
// needs its branch here as well. Alpha is the one fixed VM that both accounts see, as owner and as
// guest.
bool UITestFixtureData::isVMVisible(const FixtureEnv& env, std::string_view name, Account account) {
  if (name == env.alphaVMName()) return true;
  if (name == env.betaVMName() || name == env.sharedRootVMName() || name == kFixtureSharedWebVMName) {
    return account == Account::primary;
  }
  if (name == env.workVMName()) return account == Account::second;
  // Without the "UITest.DrevanURL" setting this name gets no special treatment and falls through
  // to the lookup among the created VMs.
  if (name == kRealDrevanVMName && realDrevanURL(env)) return account == Account::primary;
  return createdVMOwner(env, name) == account;
}

// The value form of a created VM's record. CreatedVMWriter writes the same keys as text, so a key
// added, removed or renamed here must be changed there too. The tags are those the VM was created
// with; edited ones are not looked up.
json::object UITestFixtureData::createdVMRecord(const FixtureEnv& env, const CreatedVM& vm) {
  auto o = ownedBase(env, vm.name, vmHostURL(vm.name),
                     vm.owner == Account::second ? kFixtureSecondEmail : kFixturePrimaryEmail);
  json::array tags;
  for (const auto& t : vm.tags) tags.emplace_back(fixture::jsonString(t));
  o["tags"] = std::move(tags);
  o["emoji"] = fixture::jsonString("\U0001F195");
  o["created_at"] = fixture::jsonString(fixtureDateString(vm.createdAt));
  // The comparison is strict: with readyAt at 100 the VM is "creating" at 99.9 and "running" from
  // 100 on. A VM without readyAt is running from the start.
  if (vm.readyAt && env.nowWall().secondsSinceReference < vm.readyAt->secondsSinceReference) o["status"] = "creating";
  return o;
}

namespace {

// The members of a JSON array's text, without its brackets.
std::string arrayMembersText(const json::value& array) {
  // An empty array is written as "[]", which leaves an empty text, and vmListText takes that as
  // the sign that no comma is needed.
  std::string text = fixture::writeSorted(array);
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

// The text of a string's JSON literal without its quotes. Escaping goes character by character, so the literal of
// joined strings is the join of their escaped texts.
std::string escapedText(std::string_view text) {
  std::string literal;
  platform::appendJsonStringLiteral(literal, text);
  // The literal has a quote at both ends even for empty text, so its size is at least two and the
  // subtraction cannot wrap.
  return literal.substr(1, literal.size() - 2);
}

// One name for appending to either output type, so that the writer and vmListText can be
// templates. QByteArray counts in signed qsizetype, hence the cast in its overload.
void put(std::string& out, std::string_view text) { out.append(text); }
void put(std::string& out, char c) { out += c; }
void put(QByteArray& out, std::string_view text) { out.append(text.data(), static_cast<qsizetype>(text.size())); }
void put(QByteArray& out, char c) { out += c; }

// One created VM's record as writeSorted writes createdVMRecord with the VM's edited tags, written straight as text:
// with -UITestManyVMs there are tens of thousands of them in every list, so the parts that every record shares are
// escaped once per list and each record only escapes its name, tags and agent.
class CreatedVMWriter {
 public:
  using Agents = std::map<std::string, std::string, std::less<>>;

  // The agents, edits and current time are taken once, when the writer is made. All records of one
  // list are thus judged against the same instant, and an edit made while the list is being
  // written does not show in half of it.
  CreatedVMWriter(const FixtureEnv& env, platform::Instant now)
      : agents_(realAgentMap(env)),
        edited_(fixtureaccount::allEditedTags(env)),
        comments_(fixtureaccount::allEditedComments(env)),
        emojis_(fixtureaccount::allEditedEmojis(env)),
        now_(now) {
    // Gives a comma, the quoted key and a colon. The leading comma suits every key but the first
    // of a record, where it is cut off again.
    auto member = [](std::string_view key) {
      std::string text = ",";
      platform::appendJsonStringLiteral(text, key);
      return text + ":";
    };
    auto literal = [](std::string_view value) {
      std::string text;
      platform::appendJsonStringLiteral(text, value);
      return text;
    };
    // In the byte order of the keys, as writeSorted writes them.
    for (const auto owner : {FixtureOwner::primary, FixtureOwner::second}) {
      // Indexed by a bool: slot 0 is the primary owner and slot 1 the second. The email is the
      // only shared part that depends on the owner.
      afterDate_[owner == FixtureOwner::second] =
          member("creator_email") +
          literal(owner == FixtureOwner::second ? kFixtureSecondEmail : kFixturePrimaryEmail) + member("drevan_url");
    }
    emojiKey_ = member("emoji");
    newEmoji_ = literal("\U0001F195");
    afterEmoji_ = member("https_url");
    // A record opens with "comment" if it has one and with "created_at" if not, as "comment" sorts
    // first. Both openings therefore exist, and substr(1) replaces the member's comma with the
    // brace.
    commentKey_ = "{" + member("comment").substr(1);
    afterComment_ = member("created_at");
    afterHost_ = member("image") + literal("ubuntu-22.04") + member("region") + literal("iad") +
                 member("region_display") + literal("Washington, DC") + member("ssh_dest");
    // Slot 1 holds the text for a VM still being created. It runs on into the opening bracket of
    // the tags, which afterTags_ closes.
    for (const bool creating : {false, true}) {
      afterSSH_[creating] = member("status") + literal(creating ? "creating" : "running") + member("tags") + "[";
    }
    afterTags_ = "]" + member("vm_name");
    openDate_ = "{" + member("created_at").substr(1);
    httpsPrefix_ = escapedText("https://");
    hostSuffix_ = escapedText("." + std::string(kFixtureVMDomain));
    agentSuffix_ = escapedText("/drevan");
    sshSuffix_ = escapedText("." + std::string(kFixtureServiceHost));
  }

  // Writes the keys strictly in sorted order, comment, created_at, creator_email, drevan_url,
  // emoji, https_url, image, region, region_display, ssh_dest, status, tags, vm_name, by
  // alternating the prepared pieces with this VM's own values. A new key has to go into the piece
  // at its sorted place.
  template <class Out>
  void append(Out& out, const UITestFixtureData::CreatedVM& vm) {
    // The view called name points into name_, so name_ must stay untouched until the record is
    // finished. Other values are escaped in scratch_ for that reason. Both buffers keep their
    // storage from one record to the next.
    name_.clear();
    platform::appendJsonStringLiteral(name_, vm.name);
    const std::string_view name = std::string_view(name_).substr(1, name_.size() - 2);
    auto literal = [&](std::string_view text) {
      scratch_.clear();
      platform::appendJsonStringLiteral(scratch_, text);
      put(out, scratch_);
    };
    // Leaves the literal open, without its closing quote, so that the agent address can add its
    // suffix before closing it.
    auto hostURL = [&] {
      put(out, '"');
      put(out, httpsPrefix_);
      put(out, name);
      put(out, hostSuffix_);
    };
    // An empty edited comment counts as none, and the key is then left out altogether.
    if (const auto comment = comments_.find(vm.name); comment != comments_.end() && !comment->second.empty()) {
      put(out, commentKey_);
      literal(comment->second);
      put(out, afterComment_);
    } else {
      put(out, openDate_);
    }
    literal(fixtureDateString(vm.createdAt));
    put(out, afterDate_[vm.owner == FixtureOwner::second]);
    // The same choice as drevanURL makes, but on the map read in the constructor; calling
    // drevanURL would read the settings again for each VM.
    if (const auto agent = agents_.find(vm.name); agent != agents_.end()) {
      literal(agent->second);
    } else {
      hostURL();
      put(out, agentSuffix_);
      put(out, '"');
    }
    put(out, emojiKey_);
    if (const auto emoji = emojis_.find(vm.name); emoji != emojis_.end()) {
      literal(emoji->second);
    } else {
      put(out, newEmoji_);
    }
    put(out, afterEmoji_);
    hostURL();
    put(out, '"');
    put(out, afterHost_);
    put(out, '"');
    put(out, name);
    put(out, sshSuffix_);
    put(out, '"');
    const bool creating = vm.readyAt && now_.secondsSinceReference < vm.readyAt->secondsSinceReference;
    put(out, afterSSH_[creating]);
    // An edited entry replaces the VM's own tags as a whole, so an edit to no tags writes an empty
    // array. When nothing is edited the lookup is skipped.
    const auto edited = edited_.empty() ? edited_.end() : edited_.find(vm.name);
    const auto& tags = edited != edited_.end() ? edited->second : vm.tags;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) put(out, ',');
      literal(tags[i]);
    }
    put(out, afterTags_);
    put(out, name_);
    put(out, '}');
  }

 private:
  Agents agents_;
  std::map<std::string, std::vector<std::string>, std::less<>> edited_;
  std::map<std::string, std::string, std::less<>> comments_, emojis_;
  platform::Instant now_;
  std::string openDate_, emojiKey_, newEmoji_, afterEmoji_, commentKey_, afterComment_, afterHost_, afterTags_;
  std::string afterDate_[2], afterSSH_[2];
  std::string httpsPrefix_, hostSuffix_, agentSuffix_, sshSuffix_;
  std::string name_;     // the name's literal, quotes included
  std::string scratch_;  // the literal being written
};

// The one builder behind both list functions, with Out as std::string or QByteArray. The "vms"
// array is joined from three parts in a fixed order: the account's own fixed records, its created
// VMs, and the real agent's record. If only is set, just the records of that name are kept, and no
// match leaves empty arrays rather than an error.
template <class Out>
Out vmListText(const FixtureEnv& env, std::optional<std::string_view> only, UITestFixtureData::Account account) {
  using Account = UITestFixtureData::Account;
  json::array vms;
  json::array shared;
  if (account == Account::primary) {
    vms = {alphaRecord(env), betaRecord(env)};
    shared = {sharedRootRecord(env), sharedWebRecord()};
  } else {
    vms = {workRecord(env)};
    shared = {alphaSharedWithSecondRecord(env)};
  }
  // The real agent's record comes after the created VMs.
  json::array real;
  if (account == Account::primary) {
    if (auto url = realDrevanURL(env)) real.emplace_back(realDrevanRecord(*url));
  }
  json::object body{{"vms", std::move(vms)},
                    {"team_vms", json::array{}},
                    {"shared_vms", std::move(shared)},
                    {"team_shared_vms", json::array{}}};
  // The last part is wrapped in an object with the same "vms" key as the body, so the edits and
  // the name filter can treat both alike. This must happen before writeSorted, because the text is
  // not touched afterwards.
  json::object tail{{"vms", std::move(real)}};
  fixtureaccount::applyEditedTags(env, body);
  fixtureaccount::applyEditedTags(env, tail);
  if (only) {
    // Keeps the matching records of one list and replaces the list. A value that is no array, or a
    // record without a string name, ends up as nothing kept.
    auto keepOnly = [&](json::value& listValue) {
      json::array kept;
      if (auto* list = listValue.if_array()) {
        for (auto& record : *list) {
          const auto* o = record.if_object();
          const auto* name = o ? o->if_contains("vm_name") : nullptr;
          if (name && name->is_string() && name->get_string() == *only) kept.push_back(record);
        }
      }
      listValue = std::move(kept);
    };
    // "team_vms" is not in this row because it is built empty above; once it gets records it must
    // be filtered here too.
    for (std::string_view key : {"vms", "shared_vms", "team_shared_vms"}) keepOnly(body[key]);
    keepOnly(tail["vms"]);
  }

  // The few fixed records are built as values and written sorted; the created ones are written straight as text in
  // the same form. Keys in byte order: shared_vms, team_shared_vms, team_vms, vms.
  const std::string head = "{\"shared_vms\":" + fixture::writeSorted(body["shared_vms"]) +
                           ",\"team_shared_vms\":" + fixture::writeSorted(body["team_shared_vms"]) +
                           ",\"team_vms\":" + fixture::writeSorted(body["team_vms"]) + ",\"vms\":[";
  const std::string fixed = arrayMembersText(body["vms"]);
  const auto created = UITestFixtureData::createdVMs(env);
  Out out;
  // Only a size hint that saves regrowing the buffer, at 480 bytes for a created VM: ten of them
  // reserve 4800 bytes besides the fixed text and 1024 spare. A longer record still fits, as the
  // output grows when needed.
  out.reserve(static_cast<decltype(out.size())>(head.size() + fixed.size() + created.size() * 480 + 1024));
  put(out, head);
  // Remembers whether a record has been written yet, which decides on the comma before the next
  // one. With a name filter the fixed part may be empty, and the first created VM must then follow
  // the bracket directly.
  bool any = !fixed.empty();
  put(out, fixed);
  CreatedVMWriter writer(env, env.nowWall());
  for (const auto& vm : created) {
    // The skip comes before the comma, so a VM of the other account leaves no stray separator.
    if (vm.owner != account || (only && vm.name != *only)) continue;
    if (any) put(out, ',');
    any = true;
    writer.append(out, vm);
  }
  const std::string after = arrayMembersText(tail["vms"]);
  if (!after.empty()) {
    if (any) put(out, ',');
    put(out, after);
  }
  put(out, "]}");
  return out;
}

}  // namespace

std::string UITestFixtureData::vmListJSON(const FixtureEnv& env, std::optional<std::string_view> only, Account account) {
  return vmListText<std::string>(env, only, account);
}

// Fills the byte array directly, with no std::string of the whole list in between.
QByteArray UITestFixtureData::vmListBytes(const FixtureEnv& env, std::optional<std::string_view> only, Account account) {
  return vmListText<QByteArray>(env, only, account);
}

// Lists two VMs per account: alpha at offset 0, and then beta 100 seconds or the work VM 50
// seconds before it. Alpha is the latest for both.
std::string UITestFixtureData::lastActivityJSON(const FixtureEnv& env, Account account) {
  auto entry = [](std::string_view name, double offset) {
    // "name" and "status" sit beside "vm_name" so the app's last-activity decoder, which requires them, reads it.
    return json::object{{"vm_name", fixture::jsonString(name)},
                        {"name", fixture::jsonString(name)},
                        {"status", "running"},
                        {"last_activity_at", fixture::jsonString(fixture::epochOffsetDate(offset))}};
  };
  json::array list{entry(env.alphaVMName(), 0)};
  if (account == Account::primary) {
    list.emplace_back(entry(env.betaVMName(), -100));
  } else {
    list.emplace_back(entry(env.workVMName(), -50));
  }
  return fixture::writeSorted(json::object{{"vms", std::move(list)}});
}

// An entry in "UITest.Drevans" wins and is returned unchanged; otherwise the address is the VM's
// host with "/drevan" added.
std::string UITestFixtureData::drevanURL(const FixtureEnv& env, std::string_view name) {
  const auto map = realAgentMap(env);
  if (auto it = map.find(name); it != map.end()) return it->second;
  return vmHostURL(name) + "/drevan";
}

std::string UITestFixtureData::webURL(const FixtureEnv& env) {
  if (auto url = env.defaults().stringForKey("UITest.WebURL")) return *url;
  return vmHostURL(env.alphaVMName());
}

// The reverse of vmHostURL: a web address whose host is "blog" plus a dot and the VM domain gives
// "blog". The scheme, port and path play no part.
std::optional<std::string> UITestFixtureData::vmName(std::string_view webURL) {
  QUrl url(QString::fromUtf8(webURL.data(), static_cast<qsizetype>(webURL.size())));
  if (!url.isValid()) return std::nullopt;
  auto host = url.host().toStdString();
  auto suffix = "." + std::string(kFixtureVMDomain);
  // The size test also turns away a host that is nothing but the suffix, which would otherwise
  // give an empty VM name.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::nullopt;
  return host.substr(0, host.size() - suffix.size());
}

std::string UITestFixtureData::emptyHomeDirectoryJSON() {
  return fixture::writeSorted(json::object{{"path", "/home/orvek"}, {"entries", json::array{}}});
}

// The character after "ls" has to be a space or a line feed, so a command such as "lsof" is not
// taken for a list.
std::optional<std::string> UITestFixtureData::vmNameOfListCommand(std::string_view command) {
  if (!(command == "ls" || command.starts_with("ls ") || command.starts_with("ls\n"))) {
    return std::nullopt;
  }
  return lsArgument(command);
}

}  // namespace orvek
