/*
 * Gives a tab its text forms, its derived values and its JSON form. Reading is strict: the small
 * helpers check presence and type and throw a TabDecodingError through one function, so a reader
 * either returns a complete value or nothing at all. Writing mirrors this by leaving absent
 * optionals out, which the readers take as absent again. Two functions then interpret a tab by its
 * kind: one yields what the detail pane opens, the other decides whether two tabs show the same
 * thing.
 */
#include "App/Tabs/Tab.h"

#include <QtCore/QRandomGenerator>

#include <boost/json.hpp>

#include <cctype>

namespace orvek {

// ---------------------------------------------------------------------------------------------------------------
// Ids and salts

std::string tabIDString(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::optional<QUuid> parseTabID(std::string_view text) {
  // Only the plain 8-4-4-4-12 form: no braces, no URN prefix, no other length.
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  QUuid id = QUuid::fromString(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  // QUuid reports a failed parse as the null id, so a null result counts as valid only when the
  // text really spells the null id.
  if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return id;
}

QUuid newTabID() { return QUuid::createUuid(); }

std::int64_t newChatSalt() {
  // The upper bound is exclusive, so 2147483647 is the largest result. Zero is never drawn, which
  // keeps a real salt distinct from the 0 that openedTarget uses when there is none.
  return static_cast<std::int64_t>(QRandomGenerator::global()->bounded(qint64{1}, qint64{2147483648}));
}

// ---------------------------------------------------------------------------------------------------------------
// Kinds

namespace {

struct KindNames {
  TabKind kind;
  std::string_view raw;
  std::string_view title;
};

// The rows must stand in the order of the TabKind enumerators, because the two lookups below index
// this table with the enum's value. A new kind needs its row at the matching position and a larger
// array size. The raw words are what stored tabs contain, so changing one makes tabs saved with
// the old word unreadable.
constexpr std::array<KindNames, 7> kKindNames = {{
    {TabKind::chat, "chat", "Chat"},
    {TabKind::web, "web", "Web"},
    {TabKind::terminal, "terminal", "Terminal"},
    {TabKind::info, "info", "VM Info"},
    {TabKind::viewer, "viewer", "Viewer"},
    {TabKind::diff, "diff", "Diff"},
    {TabKind::gitGraph, "gitGraph", "Git Graph"},
}};

}  // namespace

std::string_view tabKindRawValue(TabKind kind) { return kKindNames[static_cast<std::size_t>(kind)].raw; }
std::string_view tabKindTitle(TabKind kind) { return kKindNames[static_cast<std::size_t>(kind)].title; }

std::optional<TabKind> tabKindFromRawValue(std::string_view raw) {
  for (const auto& names : kKindNames) {
    if (names.raw == raw) return names.kind;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------------
// Derived values

std::optional<TabTitle> Tab::toolTabTitle() const {
  if (!isToolKind(kind)) return std::nullopt;
  // A tab named after its VM for want of a folder ("Git Graph — vm") shows the VM once, as the subtitle.
  const std::string kindTitle(tabKindTitle(kind));
  const bool namesTheVM = !vmName.empty() && title == kindTitle + " \u2014 " + vmName;
  // A diff tab on "alpha" titled "Diff — alpha" gives "Diff" over "alpha". The same title on
  // "beta" is kept whole, since the comparison uses the tab's own VM name.
  return TabTitle{title.empty() || namesTheVM ? kindTitle : title, vmName};
}

// Starts from a chat target for the VM and lets each kind change what it needs. Tool kinds change
// nothing and so keep that plain chat target.
OpenedVMTarget Tab::openedTarget() const {
  OpenedVMTarget target;
  target.vmName = vmName;
  target.accountID = accountID;
  target.mode = VMMode::chat;
  switch (kind) {
    case TabKind::chat:
      if (conversationID) {
        // A known conversation identifies the pane by itself, so the salt stays 0 and the
        // new-conversation flag stays false even if the tab has them set.
        target.conversationID = conversationID;
      } else {
        target.forceNewConversation = wantsNewConversation;
        target.salt = newChatSalt.value_or(0);
      }
      break;
    case TabKind::web:
      target.salt = newChatSalt.value_or(0);
      target.mode = VMMode::web;
      break;
    case TabKind::terminal:
      target.mode = VMMode::terminal;
      target.terminalConversationID = terminalConversationID;
      if (terminalSession) {
        // A session already tells this terminal apart. Only a terminal without one takes the tab's
        // salt, so two fresh terminals on one VM with different salts give unequal targets.
        target.terminalSession = terminalSession;
      } else {
        target.salt = newChatSalt.value_or(0);
      }
      break;
    case TabKind::info:
      target.mode = VMMode::info;
      break;
    case TabKind::viewer:
    case TabKind::diff:
    case TabKind::gitGraph:
      break;
  }
  return target;
}

// ---------------------------------------------------------------------------------------------------------------
// JSON

namespace {

// Never returns, which is what lets the helpers below dereference a pointer or an optional right
// after their check.
[[noreturn]] void failTab(const std::string& what) { throw TabDecodingError(what); }

const boost::json::object& asObject(const boost::json::value& json, std::string_view what) {
  if (!json.is_object()) failTab(std::string(what) + " is not an object");
  return json.get_object();
}

// Returns a reference into the object, so the object has to outlive its use. A member that is
// present but null passes here and is rejected by the caller's type check.
const boost::json::value& requiredMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr) failTab("missing \"" + std::string(key) + "\"");
  return *v;
}

std::string requiredString(const boost::json::object& object, std::string_view key) {
  const auto& v = requiredMember(object, key);
  if (!v.is_string()) failTab("\"" + std::string(key) + "\" is not a string");
  return std::string(v.get_string());
}

// A missing key and an explicit null both mean no value. Any other type throws instead of being
// ignored.
std::optional<std::string> optionalString(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) failTab("\"" + std::string(key) + "\" is not a string");
  return std::string(v->get_string());
}

QUuid requiredID(const boost::json::object& object, std::string_view key) {
  auto id = parseTabID(requiredString(object, key));
  if (!id) failTab("\"" + std::string(key) + "\" is not a tab id");
  return *id;
}

void setOptional(boost::json::object& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object[key] = boost::json::string(*value);
}

// One unreadable element throws out of the loop, so the whole list fails and no shortened list is
// returned.
std::vector<Tab> tabsFromArray(const boost::json::value& json, std::string_view what) {
  if (!json.is_array()) failTab(std::string(what) + " is not an array");
  std::vector<Tab> tabs;
  tabs.reserve(json.get_array().size());
  for (const auto& element : json.get_array()) tabs.push_back(tabFromJson(element));
  return tabs;
}

boost::json::array tabsToArray(const std::vector<Tab>& tabs) {
  boost::json::array array;
  array.reserve(tabs.size());
  for (const auto& tab : tabs) array.push_back(tabToJson(tab));
  return array;
}

}  // namespace

// The alternative's name is the single outer key, as in {"html":{"key":"k"}}, and the reader picks
// the alternative by that key.
boost::json::value viewedContentToJson(const ViewedContent& content) {
  boost::json::object outer;
  if (const auto* html = content.asHtml()) {
    outer["html"] = boost::json::object{{"key", html->key}};
  } else if (const auto* file = content.asRemoteFile()) {
    outer["remoteFile"] = boost::json::object{{"url", file->url}, {"name", file->name}};
  }
  return outer;
}

ViewedContent viewedContentFromJson(const boost::json::value& json) {
  const auto& outer = asObject(json, "content");
  const boost::json::value* html = outer.if_contains("html");
  const boost::json::value* file = outer.if_contains("remoteFile");
  // True when both keys are present or both are missing, so exactly one gets through. The test is
  // for presence alone: a null "html" beside a valid "remoteFile" counts as two keys and fails.
  if ((html == nullptr) == (file == nullptr)) failTab("Invalid number of keys found, expected one.");
  if (html != nullptr) return ViewedContent::html(requiredString(asObject(*html, "html"), "key"));
  const auto& inner = asObject(*file, "remoteFile");
  return ViewedContent::remoteFile(requiredString(inner, "url"), requiredString(inner, "name"));
}

// Id, VM name, kind, new-conversation flag and title are written even when empty or false, because
// tabFromJson throws if one of them is missing. The remaining members appear only when they hold a
// value.
boost::json::value tabToJson(const Tab& tab) {
  boost::json::object object;
  object["id"] = tabIDString(tab.id);
  setOptional(object, "accountID", tab.accountID);
  object["vmName"] = tab.vmName;
  object["kind"] = boost::json::string(tabKindRawValue(tab.kind));
  setOptional(object, "conversationID", tab.conversationID);
  object["wantsNewConversation"] = tab.wantsNewConversation;
  if (tab.newChatSalt) object["newChatSalt"] = *tab.newChatSalt;
  object["title"] = tab.title;
  if (tab.content) object["content"] = viewedContentToJson(*tab.content);
  setOptional(object, "repoCwd", tab.repoCwd);
  setOptional(object, "diffCommit", tab.diffCommit);
  setOptional(object, "diffTo", tab.diffTo);
  setOptional(object, "machineConversationID", tab.machineConversationID);
  setOptional(object, "sourceConversationID", tab.sourceConversationID);
  setOptional(object, "sourceConversationTitle", tab.sourceConversationTitle);
  setOptional(object, "terminalSession", tab.terminalSession);
  setOptional(object, "terminalConversationID", tab.terminalConversationID);
  return object;
}

// Throws at the first member that does not fit, and the partly filled tab is discarded with it.
// Unknown members are not looked at, so they do no harm but are lost when the tab is written
// again.
Tab tabFromJson(const boost::json::value& json) {
  const auto& object = asObject(json, "tab");
  Tab tab;
  tab.id = requiredID(object, "id");
  tab.vmName = requiredString(object, "vmName");
  auto kind = tabKindFromRawValue(requiredString(object, "kind"));
  if (!kind) failTab("\"kind\" is not a tab kind");
  tab.kind = *kind;
  const auto& wants = requiredMember(object, "wantsNewConversation");
  if (!wants.is_bool()) failTab("\"wantsNewConversation\" is not a Boolean");
  tab.wantsNewConversation = wants.get_bool();
  tab.title = requiredString(object, "title");

  tab.accountID = optionalString(object, "accountID");
  tab.conversationID = optionalString(object, "conversationID");
  if (const auto* salt = object.if_contains("newChatSalt"); salt != nullptr && !salt->is_null()) {
    // A JSON value can hold an integer as signed or unsigned, so both are accepted as long as the
    // number fits the signed field. 9223372036854775808 is one too large and throws, as does 3.0,
    // which is held as a double.
    if (salt->is_int64()) {
      tab.newChatSalt = salt->get_int64();
    } else if (salt->is_uint64() && salt->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      tab.newChatSalt = static_cast<std::int64_t>(salt->get_uint64());
    } else {
      failTab("\"newChatSalt\" is not an integer");
    }
  }
  if (const auto* content = object.if_contains("content"); content != nullptr && !content->is_null()) {
    tab.content = viewedContentFromJson(*content);
  }
  tab.repoCwd = optionalString(object, "repoCwd");
  tab.diffCommit = optionalString(object, "diffCommit");
  tab.diffTo = optionalString(object, "diffTo");
  tab.machineConversationID = optionalString(object, "machineConversationID");
  tab.sourceConversationID = optionalString(object, "sourceConversationID");
  tab.sourceConversationTitle = optionalString(object, "sourceConversationTitle");
  tab.terminalSession = optionalString(object, "terminalSession");
  tab.terminalConversationID = optionalString(object, "terminalConversationID");
  return tab;
}

boost::json::value tabHistoryToJson(const TabHistory& history) {
  return boost::json::object{{"back", tabsToArray(history.back)}, {"forward", tabsToArray(history.forward)}};
}

// Both keys are required even when a stack is empty, which is written as []. Element order is kept
// in both directions because the last entry is the next one to step to.
TabHistory tabHistoryFromJson(const boost::json::value& json) {
  const auto& object = asObject(json, "history");
  TabHistory history;
  history.back = tabsFromArray(requiredMember(object, "back"), "\"back\"");
  history.forward = tabsFromArray(requiredMember(object, "forward"), "\"forward\"");
  return history;
}

boost::json::value tabSplitToJson(const TabSplit& split) {
  return boost::json::object{{"left", tabIDString(split.left)},
                             {"right", tabIDString(split.right)},
                             {"fraction", split.fraction}};
}

TabSplit tabSplitFromJson(const boost::json::value& json) {
  const auto& object = asObject(json, "split");
  TabSplit split;
  split.left = requiredID(object, "left");
  split.right = requiredID(object, "right");
  const auto& fraction = requiredMember(object, "fraction");
  // Whole numbers pass as well, so a stored 1 reads as 1.0.
  if (!fraction.is_number()) failTab("\"fraction\" is not a number");
  split.fraction = fraction.to_number<double>();
  return split;
}

}  // namespace orvek

namespace orvek {

// Compares only what decides the content shown, using different fields for each kind. A field
// added to Tab that changes what is displayed has to be added to its kind's case here, or two
// different tabs will count as one.
bool Tab::showsSameTarget(const Tab& existing) const {
  const Tab& e = existing;
  // Accounts differ only when both are known and unequal. A tab without an account therefore
  // matches one from account A and one from account B, although those two do not match each other.
  const bool accountsDiffer = accountID && e.accountID && *accountID != *e.accountID;
  if (vmName != e.vmName || kind != e.kind || accountsDiffer) {
    // Viewer tabs are the exception to the VM and account check: the same document opened from
    // "alpha" and from "beta" is one target, provided both tabs have content.
    return kind == TabKind::viewer && e.kind == TabKind::viewer && content && e.content && *content == *e.content;
  }
  switch (kind) {
    case TabKind::chat:
      if (conversationID && e.conversationID) return *conversationID == *e.conversationID;
      // With one id known and the other not, the chats differ. With neither known, equal salts
      // decide, and two chats that both lack a salt count as the same.
      return !conversationID && !e.conversationID && newChatSalt == e.newChatSalt;
    case TabKind::web:
    case TabKind::info:
      return true;
    case TabKind::terminal:
      // A terminal without a session matches nothing, not even an equal copy of itself, since
      // nothing shows that the two share a shell.
      return terminalSession && e.terminalSession && *terminalSession == *e.terminalSession &&
             terminalConversationID == e.terminalConversationID;
    case TabKind::viewer:
      // Reached only when VM and kind agree, and here two viewers without content do match.
      return content == e.content;
    case TabKind::diff:
      // Both conversation ids count, so one commit range in one folder opened from two
      // conversations stays two tabs.
      return repoCwd == e.repoCwd && diffCommit == e.diffCommit && diffTo == e.diffTo &&
             sourceConversationID == e.sourceConversationID && machineConversationID == e.machineConversationID;
    case TabKind::gitGraph:
      return repoCwd == e.repoCwd && machineConversationID == e.machineConversationID;
  }
  return false;
}

}  // namespace orvek
