/*
 * Mirrors a user-defaults store in observed properties and keeps the two in step. A setter updates
 * its property first and then passes a changed value to write(). A change in the store comes back
 * through the observer to reload(), which sends a fresh read() through the same setters with
 * isReloading_ raised, so that write() drops the values instead of storing them again.
 */
#include "App/HomeFeed/HomeFeedDefaults.h"

#include "Platform/MainQueue.h"

namespace orvek {

HomeFeedDefaults::HomeFeedDefaults(platform::UserDefaults& defaults, platform::UserDefaults& standard)
    : defaults_(defaults), standard_(standard) {
  // The values go straight into the properties rather than through the setters, so fallbacks
  // filled in by read() are not written to the store.
  Stored s = read();
  modeRaw_.setAlways(std::move(s.modeRaw));
  vmChatsExpandedByDefault_.setAlways(s.vmChatsExpandedByDefault);
  vmChatsOverrides_.setAlways(std::move(s.vmChatsOverrides));
  vmsShowingArchived_.setAlways(std::move(s.vmsShowingArchived));
  conversationDensity_.setAlways(s.conversationDensity);
  showSharedVMs_.setAlways(s.showSharedVMs);
  showConnectivity_.setAlways(s.showConnectivity);

  // Changes to the store (ours included) are re-read on the main thread while this instance lives.
  changeToken_ = defaults_.addChangeObserver([reloadWhileLiving = tasks_.bind([this] { reload(); })](
                                                 const std::string&) mutable {
    // The callback may arrive on another thread, while reload() asserts the main one, so it is
    // posted there when needed.
    if (platform::isMainThread()) {
      reloadWhileLiving();
    } else {
      platform::postToMain(reloadWhileLiving);
    }
  });
}

HomeFeedDefaults::~HomeFeedDefaults() {
  // The scope ends before the observer is removed, so a reload already posted to the main queue
  // cannot run on a destroyed instance.
  tasks_.end();
  defaults_.removeChangeObserver(changeToken_);
}

// For "b\n\na" the pieces are "b", an empty one that is dropped, and "a", giving the set {a, b}.
// Duplicate lines collapse into one entry.
std::set<std::string> HomeFeedDefaults::lineSet(std::string_view lines) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start <= lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    if (end > start) out.emplace(lines.substr(start, end - start));
    // Steps past the newline. After the last piece start becomes size + 1, which ends the loop; an
    // empty input takes one pass and adds nothing.
    start = end + 1;
  }
  return out;
}

// The set's order makes the result sorted, with newlines only between names: {a, b} gives "a\nb".
// A name that itself holds a newline would come back from lineSet as two.
std::string HomeFeedDefaults::lineList(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!out.empty()) out += '\n';
    out += name;
  }
  return out;
}

ConversationFeedDensity HomeFeedDefaults::legacyConversationDensity() const {
  // A bool read alone would not tell a missing switch from a stored false, so presence is tested
  // first and a missing one gives full.
  const auto stored = standard_.object(legacyExpandedConversationsKey);
  if (!stored) return ConversationFeedDensity::full;
  return standard_.boolForKey(legacyExpandedConversationsKey) ? ConversationFeedDensity::full
                                                               : ConversationFeedDensity::small;
}

HomeFeedDefaults::Stored HomeFeedDefaults::read() const {
  Stored s;
  s.modeRaw = defaults_.stringForKey(modeKey).value_or("vms");
  s.vmChatsExpandedByDefault = defaults_.boolForKey(vmChatsExpandedByDefaultKey);
  s.vmChatsOverrides = defaults_.stringForKey(vmChatsOverridesKey).value_or("");
  s.vmsShowingArchived = defaults_.stringForKey(vmsShowingArchivedKey).value_or("");
  std::optional<ConversationFeedDensity> density;
  if (auto raw = defaults_.stringForKey(conversationDensityKey)) density = conversationFeedDensityFromRaw(*raw);
  // Reached with no density both when the key is missing and when its text is not a known raw
  // value.
  s.conversationDensity = density.value_or(legacyConversationDensity());
  s.showSharedVMs = defaults_.object(showSharedVMsKey).has_value() && defaults_.boolForKey(showSharedVMsKey);
  s.showConnectivity = defaults_.boolForKey(showConnectivityKey);
  return s;
}

void HomeFeedDefaults::write(std::string_view key, platform::DefaultsValue value) {
  if (isReloading_) return;
  defaults_.set(key, std::move(value));
}

void HomeFeedDefaults::setModeRaw(std::string value) {
  // The property holds the new value before the store does, so a change callback set off by this
  // write re-reads an equal value and stops here.
  if (!modeRaw_.set(value)) return;
  write(modeKey, std::move(value));
}

void HomeFeedDefaults::setVMChatsExpandedByDefault(bool value) {
  if (!vmChatsExpandedByDefault_.set(value)) return;
  write(vmChatsExpandedByDefaultKey, value);
}

void HomeFeedDefaults::setVMChatsOverrides(std::string value) {
  if (!vmChatsOverrides_.set(value)) return;
  write(vmChatsOverridesKey, std::move(value));
}

void HomeFeedDefaults::setVMsShowingArchived(std::string value) {
  if (!vmsShowingArchived_.set(value)) return;
  write(vmsShowingArchivedKey, std::move(value));
}

void HomeFeedDefaults::setConversationDensity(ConversationFeedDensity value) {
  if (!conversationDensity_.set(value)) return;
  write(conversationDensityKey, std::string(rawValue(value)));
}

void HomeFeedDefaults::setShowSharedVMs(bool value) {
  if (!showSharedVMs_.set(value)) return;
  write(showSharedVMsKey, value);
}

void HomeFeedDefaults::setShowConnectivity(bool value) {
  if (!showConnectivity_.set(value)) return;
  write(showConnectivityKey, value);
}

void HomeFeedDefaults::reload() {
  platform::assertMainThread();
  if (isReloading_) return;
  isReloading_ = true;
  Stored s = read();
  setModeRaw(std::move(s.modeRaw));
  setVMChatsExpandedByDefault(s.vmChatsExpandedByDefault);
  setVMChatsOverrides(std::move(s.vmChatsOverrides));
  setVMsShowingArchived(std::move(s.vmsShowingArchived));
  setConversationDensity(s.conversationDensity);
  setShowSharedVMs(s.showSharedVMs);
  setShowConnectivity(s.showConnectivity);
  isReloading_ = false;
}

}  // namespace orvek
