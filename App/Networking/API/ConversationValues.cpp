/*
 * Words a conversation's background activity as one phrase and decodes tag integration summaries
 * from their described members.
 */
#include "App/Networking/API/ConversationValues.h"

#include "Platform/DescribedJson.h"

namespace orvek {

namespace {

// Zero and negative counts add nothing, and 1 alone stays singular: "1 subagent", "2 subagents".
void appendCount(std::vector<std::string>& parts, std::int64_t count, const char* noun) {
  if (count < 1) return;
  std::string part = std::to_string(count) + " " + noun;
  if (count != 1) part += "s";
  parts.push_back(std::move(part));
}

}  // namespace

std::string summaryText(const BackgroundActivity& activity) {
  std::vector<std::string> parts;
  appendCount(parts, activity.jobs, "background job");
  appendCount(parts, activity.subagents, "subagent");
  // Returning early keeps an idle conversation from showing a bare " running". Two jobs and one
  // subagent give "2 background jobs and 1 subagent running".
  if (parts.empty()) return {};
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += " and " + parts[i];
  return out + " running";
}

BOOST_DESCRIBE_STRUCT(TagIntegrationSummary, (), (tag, integrations, more))

void fromJson(const platform::JsonValue& json, TagIntegrationSummary& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

}  // namespace orvek
