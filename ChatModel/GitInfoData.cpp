/*
 * Maps GitInfoData's keys to and from their JSON names and decodes the struct through
 * Boost.Describe, which supplies its member list. isTourRequest is the one function here that
 * starts from raw text, and it decodes only after a cheap search for the key.
 */
#include "ChatModel/GitInfoData.h"

#include "Platform/Utf8Contains.h"
#include "Platform/Json.h"
#include "Platform/DescribedJson.h"

namespace orvek {

std::string_view stringValue(GitInfoData::CodingKeys key) noexcept {
  switch (key) {
    case GitInfoData::CodingKeys::commit: return "commit";
    case GitInfoData::CodingKeys::subject: return "subject";
    case GitInfoData::CodingKeys::branch: return "branch";
    case GitInfoData::CodingKeys::worktree: return "worktree";
    case GitInfoData::CodingKeys::tourRequest: return "tour_request";
  }
  return "commit";
}

std::optional<GitInfoData::CodingKeys> gitInfoCodingKey(std::string_view text) noexcept {
  for (auto key : {GitInfoData::CodingKeys::commit, GitInfoData::CodingKeys::subject, GitInfoData::CodingKeys::branch,
                   GitInfoData::CodingKeys::worktree, GitInfoData::CodingKeys::tourRequest}) {
    if (stringValue(key) == text) return key;
  }
  return std::nullopt;
}

// The decoder sees only the members listed here, so a new field must be added to this list too.
BOOST_DESCRIBE_STRUCT(GitInfoData, (), (commit, subject, branch, worktree, tourRequest))

void fromJson(const platform::JsonValue& json, GitInfoData& out) {
  platform::decodeDescribed<platform::SnakeCaseKeys>(json, out);
}

bool GitInfoData::isTourRequest(const std::optional<std::string>& userData) {
  if (!userData) return false;
  // A subject that merely mentions the key passes this search, so the decoded flag still decides.
  if (!platform::utf8Contains(*userData, "tour_request")) return false;
  auto data = platform::tryDecodeJson<GitInfoData>(*userData);
  return data && data->tourRequest.value_or(false);
}

}  // namespace orvek
