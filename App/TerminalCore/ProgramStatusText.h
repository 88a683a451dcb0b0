#pragma once

// Cleaning of the texts that programs put into a status report (app, title, message) before they are stored or
// shown: runs of blanks and control characters become one space, invisible and unassigned characters vanish, and an
// over-long text is shortened with an ellipsis.

#include <cstddef>
#include <optional>
#include <string>

namespace orvek::ProgramStatusText {

// None for a missing or empty text, or one that holds nothing visible. maxLength counts user-visible characters.
std::optional<std::string> clean(const std::optional<std::string>& text, std::size_t maxLength);

}  // namespace orvek::ProgramStatusText
