#pragma once

// Building command lines for the service's command shell ("/exec").
//
// The service splits a command line into words the way a POSIX shell does. Every value that comes from a user or a
// reply (a tag, a comment, an emoji, a reason, a path, a port label...) goes in as ONE word through quoted(): it is
// wrapped in single quotes and every single quote inside it is written as '\'' (close, escaped quote, reopen), so
// blanks, quotes, semicolons, line breaks or a leading "-" can never split it or add a word. VM names go in unquoted,
// as the service expects, and only after vmName() has checked that they are a host label, which holds nothing a
// shell would read specially.
//
//   auto line = "tag " + CommandLine::vmName(name) + " " + CommandLine::quoted(tag) + " --json";
//   // tag box 'it'\''s' --json

#include <string>
#include <string_view>
#include <vector>

namespace orvek::CommandLine {

// `value` as one single-quoted shell word: it's -> 'it'\''s'; the empty text -> ''.
std::string quoted(std::string_view value);

// Each value quoted, joined with one space.
std::string quotedWords(const std::vector<std::string>& values);

// True for a DNS host label: 1 to 63 ASCII letters, digits and "-", neither first nor last a "-".
bool isValidVMName(std::string_view name) noexcept;

// The name itself when it is a valid VM name; otherwise throws DrevanKit::APIError::serverMessage saying so, before
// any command is composed or sent.
std::string vmName(std::string_view name);

}  // namespace orvek::CommandLine
