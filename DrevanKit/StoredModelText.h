#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DrevanKit {

// llmData as files written by an earlier build stored a long message's: without the text it shares with displayText
// (`hollow`), `textAt` saying where and how escaped the text goes back. Only the schema's repair of such files reads it.
namespace StoredModelText {
// The llmData a hollow row stood for; nothing when textAt does not fit the stored value (a damaged row).
std::optional<std::string> rejoin(std::string_view hollow, std::int64_t textAt, std::string_view displayText);
}  // namespace StoredModelText

}  // namespace DrevanKit
