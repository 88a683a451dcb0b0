#pragma once

// Small text helpers shared by the self-diagnostics (remote log, crash reporter, stall inspector).
//
// Lengths here are counted in characters (extended grapheme clusters), as user-visible limits are.

#include <QtCore/QUuid>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::diagnostics {

// The first `count` characters of the text (all of it when it is shorter).
std::string_view prefixCharacters(std::string_view text, std::size_t count) noexcept;

// The UUID as upper-case hexadecimal in the 8-4-4-4-12 grouping, without braces.
std::string uuidText(const QUuid& id);
// Reads exactly that grouping (hex digits in either case, no braces); nothing for anything else.
std::optional<QUuid> parseUuid(std::string_view text);

}  // namespace orvek::diagnostics
