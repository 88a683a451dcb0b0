// The command line that runs a command in a directory of a new shell.
#include "App/TerminalCore/TerminalShellCommand.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace {

TEST(TerminalShellCommand, QuotesTheDirectoryAsOneWord) {
  struct Case {
    std::optional<std::string> directory;
    std::string expected;
  };
  // A leading ~ or ~/ stays outside the quotes so that the shell expands it; ~user is quoted and
  // stays literal. The -- keeps a directory that starts with a hyphen from being read as an
  // option. An empty directory adds no cd.
  const std::vector<Case> cases = {
      {"~", "cd -- ~ && make"},
      {"~/src/app", "cd -- ~/'src/app' && make"},
      {"~/", "cd -- ~/'' && make"},
      {"/srv/it's here", "cd -- '/srv/it'\\''s here' && make"},
      {"~user/x", "cd -- '~user/x' && make"},
      {"/a b/$(rm -rf ~);`x`", "cd -- '/a b/$(rm -rf ~);`x`' && make"},
      {"~/it's", "cd -- ~/'it'\\''s' && make"},
      {"", "make"},
      {std::nullopt, "make"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalCommand("make", c.directory), c.expected) << c.directory.value_or("<none>");
  }
  // Each quote closes the word, adds an escaped quote and opens it again.
  EXPECT_EQ(terminalShellQuote("''"), "''\\'''\\'''");
}

}  // namespace
