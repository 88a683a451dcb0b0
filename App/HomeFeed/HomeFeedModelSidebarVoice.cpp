// The sidebar's ways to the voice assistant: the assistant cards above the feed and the voice screen's values.

#include <algorithm>

#include "App/HomeFeed/HomeFeedModelPrivate.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/Text.h"

namespace orvek {

std::vector<HomeFeedModel::AssistantCardValues> HomeFeedModel::assistantCards() const {
  std::vector<AssistantCardValues> cards;
  const auto& pins = loading().assistants.get();
  if (pins.empty() || !platform::trimmed(sidebar().searchQuery.get()).empty()) return cards;
  const auto& opened = routing().openedVMBox.value.get();
  for (const auto& pin : pins) {
    AssistantCardValues card;
    card.pin = pin;
    if (pins.size() >= 2 && d->auth_) {
      for (const auto& account : d->auth_->accounts()) {
        if (account.id == pin.accountID) card.accountLabel = feedAccountLabel(account);
      }
    }
    card.current = opened && opened->vmName == pin.conv.vmName && opened->conversationID == pin.conv.conversationID;
    cards.push_back(std::move(card));
  }
  return cards;
}

void HomeFeedModel::openAssistantCard(const AssistantPin& pin, Qt::KeyboardModifiers modifiers) {
  handleSidebarClick(RecentFeedItem::conversation(pin.conv), modifiers);
}

std::optional<HomeFeedModel::VoiceScreenValues> HomeFeedModel::voiceScreen() const {
  if (!actions().voiceProvider.get()) return std::nullopt;
  VoiceScreenValues values;
  values.accountID = actions().voiceAccountID.get().value_or(d->accountID_);
  const bool several = isViewingAllAccounts();
  if (several) {
    values.context = accountContextByID(values.accountID);
    if (!values.context) {
      values.accountUnavailable = true;
      return values;
    }
    const auto& byAccount = loading().accountVMs.get();
    if (auto it = byAccount.find(values.accountID); it != byAccount.end()) values.vms = it->second;
  } else {
    values.context = defaultAccountContext();
    values.vms = loading().allVMs.get();
  }
  if (d->auth_) {
    for (const auto& account : d->auth_->accounts()) {
      if (account.id == values.accountID) values.userEmail = account.email;
    }
  }
  for (const auto& name : recentVMNames()) {
    const bool listed = std::any_of(values.vms.begin(), values.vms.end(),
                                    [&](const VMListItem& vm) { return vm.vmName == name; });
    if (listed) values.recentVMNames.push_back(name);
  }
  return values;
}

void HomeFeedModel::dismissVoiceScreen() {
  actions().voiceAccountID.set(std::nullopt);
  actions().voiceProvider.set(std::nullopt);
}

}  // namespace orvek
