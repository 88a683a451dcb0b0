#pragma once

// How a tool call is labelled wherever the transcript shows one: an emoji for the tool and a short title made from
// the tool's name and its input summary. Pure functions, callable from any thread.

#include <QtGui/QColor>

#include <optional>
#include <string>
#include <string_view>

namespace orvek::ToolNameLabels {

// The tool's emoji; the gear for an absent name and for every name without one of its own.
std::string emoji(const std::optional<std::string>& toolName);

// The tool's tint: one of the desktop's named colours, gray for an absent name and every name without its own.
enum class Tint { gray, orange, indigo, pink, blue, purple, teal, brown, yellow, mint, cyan };
Tint tint(const std::optional<std::string>& toolName);
// The colour of a tint in the light or the dark scheme.
QColor tintColor(Tint tint, bool dark);

// The title of a call. `compact` reduces a shell command to its program (and, for common programs, its first
// argument); without it the whole first command line is kept.
std::string inputSummary(const std::optional<std::string>& toolName, const std::optional<std::string>& input,
                         bool compact);

// A command line without a leading "cd <dir> &&" or "cd <dir>;"; returned unchanged when it has none.
std::string stripChangeDirectoryPrefix(std::string_view command);

// The part after the last "/" with trailing slashes ignored ("/" for a path of slashes only).
std::string lastPathComponent(std::string_view path);

}  // namespace orvek::ToolNameLabels
