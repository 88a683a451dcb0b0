#pragma once

// The home-feed preferences that outlive a window, kept in a user-defaults store: the sidebar's list mode, how the
// chats under each VM are expanded, which VMs list their archived chats, the density of the conversation feed,
// whether VMs shared with the user are listed, and whether the connection overlay is shown.
//
//   HomeFeedDefaults d(services.defaults());       // made by what makes the feeds, over the standard store
//   d.setConversationDensity(ConversationFeedDensity::tiny);   // writes "tiny" under "homeFeed.conversationDensity"
//   d.modeRaw();                                   // an observed read
//
// Every setter stores an equal value silently and writes nothing; a different value notifies the property's
// observers and is written to the store. Changes made to the store by anyone else reach the properties through
// the store's change notification (reload), which writes nothing back. Main thread only.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "App/HomeFeed/HomeFeedTypes.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

namespace orvek {

class HomeFeedDefaults {
 public:
  static constexpr const char* modeKey = "homeFeed.mode";
  static constexpr const char* vmChatsExpandedByDefaultKey = "homeFeed.vmChatsExpandedByDefault";
  static constexpr const char* vmChatsOverridesKey = "homeFeed.expandedVMChats";
  static constexpr const char* vmsShowingArchivedKey = "homeFeed.vmsShowingArchived";
  static constexpr const char* conversationDensityKey = "homeFeed.conversationDensity";
  static constexpr const char* legacyExpandedConversationsKey = "homeFeed.expandedConversations";
  static constexpr const char* showSharedVMsKey = "homeFeed.showSharedVMs";
  static constexpr const char* showConnectivityKey = "debug.showConnectivity";

  // Over `defaults`; the older density switch is read from `standard` (the app's standard store, which `defaults`
  // usually is).
  explicit HomeFeedDefaults(platform::UserDefaults& defaults) : HomeFeedDefaults(defaults, defaults) {}
  HomeFeedDefaults(platform::UserDefaults& defaults, platform::UserDefaults& standard);
  ~HomeFeedDefaults();
  HomeFeedDefaults(const HomeFeedDefaults&) = delete;
  HomeFeedDefaults& operator=(const HomeFeedDefaults&) = delete;

  const std::string& modeRaw() const { return modeRaw_.get(); }
  bool vmChatsExpandedByDefault() const { return vmChatsExpandedByDefault_.get(); }
  const std::string& vmChatsOverrides() const { return vmChatsOverrides_.get(); }
  const std::string& vmsShowingArchived() const { return vmsShowingArchived_.get(); }
  ConversationFeedDensity conversationDensity() const { return conversationDensity_.get(); }
  bool showSharedVMs() const { return showSharedVMs_.get(); }
  bool showConnectivity() const { return showConnectivity_.get(); }
  bool isReloading() const { return isReloading_; }
  platform::UserDefaults& defaults() const { return defaults_; }

  void setModeRaw(std::string value);
  void setVMChatsExpandedByDefault(bool value);
  void setVMChatsOverrides(std::string value);
  void setVMsShowingArchived(std::string value);
  void setConversationDensity(ConversationFeedDensity value);
  void setShowSharedVMs(bool value);
  void setShowConnectivity(bool value);

  // The line lists as sets of VM names (empty lines dropped), and a set written back as a sorted line list.
  std::set<std::string> vmChatsOverrideSet() const { return lineSet(vmChatsOverrides()); }
  std::set<std::string> vmsShowingArchivedSet() const { return lineSet(vmsShowingArchived()); }
  static std::set<std::string> lineSet(std::string_view lines);
  static std::string lineList(const std::set<std::string>& names);

  // The density when none (or no known one) is stored: the older "expanded conversations" switch of the standard
  // store, false giving small and true or nothing giving full.
  ConversationFeedDensity legacyConversationDensity() const;

  // Re-reads the store and assigns what changed (observers notified, nothing written back).
  void reload();

 private:
  struct Stored {
    std::string modeRaw;
    bool vmChatsExpandedByDefault = false;
    std::string vmChatsOverrides;
    std::string vmsShowingArchived;
    ConversationFeedDensity conversationDensity = ConversationFeedDensity::full;
    bool showSharedVMs = false;
    bool showConnectivity = false;
  };
  Stored read() const;
  void write(std::string_view key, platform::DefaultsValue value);

  platform::Observed<std::string> modeRaw_;
  platform::Observed<bool> vmChatsExpandedByDefault_;
  platform::Observed<std::string> vmChatsOverrides_;
  platform::Observed<std::string> vmsShowingArchived_;
  platform::Observed<ConversationFeedDensity> conversationDensity_;
  platform::Observed<bool> showSharedVMs_;
  platform::Observed<bool> showConnectivity_;
  bool isReloading_ = false;
  platform::UserDefaults& defaults_;
  platform::UserDefaults& standard_;
  platform::ObserverToken changeToken_;
  // Ends the store's change callbacks into this instance first when it goes.
  platform::TaskScope tasks_;
};

}  // namespace orvek
