#pragma once

// What a message's user data says about a distillation: its status messages and the distilled hand-off.

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

enum class DistillStatus { inProgress, complete, error };

// "in_progress", "complete" or "error"; nothing for any other text (no trimming, no case folding).
std::optional<DistillStatus> distillStatus(std::string_view rawValue) noexcept;
std::string_view rawValue(DistillStatus status) noexcept;

struct DistillStatusInfo {
  DistillStatus status = DistillStatus::inProgress;
  std::string sourceSlug;
  bool isCompact = false;

  friend bool operator==(const DistillStatusInfo&, const DistillStatusInfo&) = default;
};

struct DistilledMessageInfo {
  std::string filePath;
  std::string initialContent;

  friend bool operator==(const DistilledMessageInfo&, const DistilledMessageInfo&) = default;
};

}  // namespace orvek
