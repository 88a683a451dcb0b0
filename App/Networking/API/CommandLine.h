#pragma once

// Building command lines for the service's command shell ("/exec").
//
// The service splits a command line into words the way a POSIX shell does. Every value that comes from a user or a
// reply (a tag, a comment, an emoji, a reason, a path, a port label...) goes in as ONE word through quoted(): it is
// wrapped in single quotes and every single quote inside it is written as '\'' (close, escaped quote, reopen), so
// blanks, quotes, semicolons or line breaks can never split it or add a word. VM names go in unquoted, as the
// service expects, and only after vmName() has checked that they are a host label, which holds nothing a shell would
// read specially.
//
// One word is still read as an option by the service's getopt-style parser when it begins with "-". So values that
// have a rule (VM names, tags being created) are checked against it before a command is built, and free text goes in
// through argument(), which refuses a NUL (a shell drops it, joining the text around it); a builder whose text begins
// with "-" (looksLikeOption) puts it after "--" where its command allows that, and refuses it where it does not.
//
//   auto line = "tag " + CommandLine::vmName(name) + " " + CommandLine::tag(tag) + " --json";
//   // tag box 'web' --json

#include <string>
#include <string_view>

namespace orvek::CommandLine {

// `value` as one single-quoted shell word: it's -> 'it'\''s'; the empty text -> ''.
std::string quoted(std::string_view value);

// True for a DNS host label: 1 to 63 ASCII letters, digits and "-", neither first nor last a "-".
bool isValidVMName(std::string_view name) noexcept;

// The name itself when it is a valid VM name; otherwise throws DrevanKit::APIError::serverMessage saying so, before
// any command is composed or sent.
std::string vmName(std::string_view name);

// The service's tag rule: a lower-case ASCII letter, then lower-case letters, digits, "-" and "_".
bool isValidTagName(std::string_view tag) noexcept;

// The tag quoted when it follows the tag rule; otherwise throws DrevanKit::APIError::serverMessage saying so.
std::string tag(std::string_view tag);

// Free text (`what` names it in the message: "comment", "emoji"...) quoted as one word. Throws
// DrevanKit::APIError::serverMessage when it holds a NUL.
std::string argument(std::string_view value, std::string_view what);

// True when the word would be read as an option (it begins with "-").
bool looksLikeOption(std::string_view value) noexcept;

// Throws DrevanKit::APIError::serverMessage saying that the `what` cannot begin with "-" (for a command whose form
// has no place for "--" before the value).
[[noreturn]] void refuseOptionLike(std::string_view what);

}  // namespace orvek::CommandLine
