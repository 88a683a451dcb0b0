#pragma once

// The text rules that MCP app views meet wherever their texts reach the user's chat: trimming, the test whether a
// text is a command for the agent, the plain text of MCP tool content, and the test whether a text carries
// characters the user cannot see. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "AppCore/Mcp/McpJSON.h"

namespace orvek {

namespace McpAppText {

// Without blank scalars at both ends: U+0009–U+000D, U+0020, U+00A0, U+2028, U+2029, U+FEFF and every space
// separator (Zs). Zero-width characters other than U+FEFF are not blank.
std::string trimmed(std::string_view text);

// The "text" of every {"type": "text", "text": …} element of a content array, then the JSON text of the structured
// content when given (null included), joined by line feeds and trimmed as a whole.
std::string text(const McpJSON* content, const McpJSON* structured);

// Whether the text holds a character the user cannot see (controls, format and private-use characters, default
// ignorables, U+2800) outside the sequences where such characters are ordinary: emoji variation selectors, keycaps,
// emoji joined by zero width joiners, the three subdivision flags of Great Britain, joiners inside joining scripts
// and single direction marks in right-to-left text.
bool hasHiddenCharacters(std::string_view text);

// The tag characters of an ASCII code ("gbeng" → U+E0067 U+E0062 …).
std::u32string tagSequence(std::string_view code);

// Whether the scalar belongs to a script whose letters join (Arabic, Syriac, the Indic scripts, Mongolian, …).
bool isJoiningScript(char32_t c);

}  // namespace McpAppText

// Whether the trimmed text begins with "!" or "/": a command for the agent rather than a message.
bool isCommandText(std::string_view text);

}  // namespace orvek
