#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// The home feed's activity filter: all, running, idle, or needing a read.
enum class ConversationActivityFilter { any, running, idle, unread };

namespace ConversationActivityFilters {

inline constexpr std::array<ConversationActivityFilter, 4> allCases = {
    ConversationActivityFilter::any, ConversationActivityFilter::running, ConversationActivityFilter::idle,
    ConversationActivityFilter::unread};

std::optional<ConversationActivityFilter> fromRawValue(std::string_view raw);
std::string_view rawValue(ConversationActivityFilter filter);
std::string_view label(ConversationActivityFilter filter);
std::string_view symbolName(ConversationActivityFilter filter);
std::optional<std::string> searchToken(ConversationActivityFilter filter);
bool matches(ConversationActivityFilter filter, bool isWorking, bool hasBackgroundActivity, bool isUnread);

}  // namespace ConversationActivityFilters

// The first `limit` distinct non-empty strings in input order; a limit of 1 or less still yields the first one.
std::vector<std::string> firstDistinctNonEmpty(const std::vector<std::string>& values, std::ptrdiff_t limit);

}  // namespace orvek
