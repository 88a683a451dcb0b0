/*
 * Builds shell command text by quoting a directory and putting a cd in front of a command.
 */
#include "App/TerminalCore/TerminalShellCommand.h"

namespace orvek {

namespace {

std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Ends the quoted run, adds an escaped quote and opens a new run.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string terminalShellQuote(std::string_view path) {
  if (path == "~") return "~";
  // The shell expands a leading tilde only while it is unquoted.
  if (path.starts_with("~/")) return "~/" + singleQuoted(path.substr(2));
  return singleQuoted(path);
}

std::string terminalCommand(std::string_view command, const std::optional<std::string>& directory) {
  if (!directory || directory->empty()) return std::string(command);
  return "cd -- " + terminalShellQuote(*directory) + " && " + std::string(command);
}

}  // namespace orvek
