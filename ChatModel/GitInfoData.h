#pragma once

// The user data of a "gitinfo" message: a commit the agent made on the VM.

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class JsonValue;
}

namespace orvek {

struct GitInfoData {
  enum class CodingKeys { commit, subject, branch, worktree, tourRequest };

  std::optional<std::string> commit;
  std::optional<std::string> subject;
  std::optional<std::string> branch;
  std::optional<std::string> worktree;
  std::optional<bool> tourRequest;

  // Whether a git-info message only asks for a tour of the changes.
  static bool isTourRequest(const std::optional<std::string>& userData);

  friend bool operator==(const GitInfoData&, const GitInfoData&) = default;
};

std::string_view stringValue(GitInfoData::CodingKeys key) noexcept;
std::optional<GitInfoData::CodingKeys> gitInfoCodingKey(std::string_view text) noexcept;

// Decodes the JSON object; a present key of the wrong type throws platform::JsonError.
void fromJson(const platform::JsonValue& json, GitInfoData& out);

}  // namespace orvek
