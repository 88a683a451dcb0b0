#pragma once

// The command line typed into a new shell that must run somewhere particular: a directory quoted as one POSIX shell
// word, and a command prefixed with the change into that directory.
//
//   terminalCommand("make", "~/src/app")   // cd -- ~/'src/app' && make

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// "~" stays "~"; "~/rest" keeps its "~/" unquoted and single-quotes the rest; anything else is single-quoted whole.
// A single quote inside becomes '\''; nothing else is special.
std::string terminalShellQuote(std::string_view path);

// "cd -- <quoted directory> && <command>"; the command unchanged without a directory or with an empty one.
std::string terminalCommand(std::string_view command, const std::optional<std::string>& directory);

}  // namespace orvek
