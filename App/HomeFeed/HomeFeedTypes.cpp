/*
 * Turns the feed's enumerations into raw strings and back, and builds the identity, hash and label
 * strings of its small values. Each parser searches its list of cases through rawValue, so a
 * spelling is written in one place only and unknown text gives nullopt.
 */
#include "App/HomeFeed/HomeFeedTypes.h"

#include <functional>

#include "Platform/Numeric.h"

namespace orvek {

std::string_view rawValue(HomeMode mode) {
  switch (mode) {
    case HomeMode::vms: return "vms";
    case HomeMode::conversations: return "conversations";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "vms";
}

std::string_view rawValue(FeedSortOrder order) {
  switch (order) {
    case FeedSortOrder::recent: return "recent";
    case FeedSortOrder::alphabetical: return "alphabetical";
  }
  return "recent";
}

std::string_view rawValue(ConversationFeedDensity density) {
  switch (density) {
    case ConversationFeedDensity::tiny: return "tiny";
    case ConversationFeedDensity::small: return "small";
    case ConversationFeedDensity::medium: return "medium";
    case ConversationFeedDensity::full: return "full";
  }
  return "full";
}

// A case missing from kAllHomeModes would still be written by rawValue but never be read back.
std::optional<HomeMode> homeModeFromRaw(std::string_view raw) {
  for (HomeMode m : kAllHomeModes) {
    if (rawValue(m) == raw) return m;
  }
  return std::nullopt;
}

std::optional<FeedSortOrder> feedSortOrderFromRaw(std::string_view raw) {
  for (FeedSortOrder o : kAllFeedSortOrders) {
    if (rawValue(o) == raw) return o;
  }
  return std::nullopt;
}

std::optional<ConversationFeedDensity> conversationFeedDensityFromRaw(std::string_view raw) {
  for (ConversationFeedDensity d : kAllConversationFeedDensities) {
    if (rawValue(d) == raw) return d;
  }
  return std::nullopt;
}

// With no draft id, target VM "a" and draft "hi" this gives "<new>|a|hi".
std::string NewConvoRequest::id() const {
  std::string out = editingDraftID.value_or("<new>");
  out += '|';
  out += initialTargetVM.value_or("<new>");
  out += '|';
  out += initialDraft;
  return out;
}

std::size_t NewConvoRequest::hashValue() const {
  const std::hash<std::string> h;
  std::size_t seed = h(initialDraft);
  for (const auto* part : {&initialTargetVM, &editingDraftID, &initialModel}) {
    // The presence flag goes in first, so an absent part and an empty string feed different input
    // to the hash. The model is hashed too, since equality compares it.
    platform::hashCombine(seed, part->has_value() ? 1 : 0);
    if (part->has_value()) platform::hashCombine(seed, h(**part));
  }
  return seed;
}

std::string AssistantPin::id() const { return accountID + "|" + conv.vmName + "|" + conv.conversationID; }

std::string feedAccountLabel(const AuthAccount& account) {
  if (account.email) return *account.email;
  return account.displayLabel();
}

}  // namespace orvek
