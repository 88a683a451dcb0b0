// Where a tool call's tokens belong: tools by name, and the shell tool by the first known command of its line. The
// line reader is shallow on purpose: it splits at ;, newlines, && and ||, skips assignments, redirections, shell
// keywords and wrappers such as sudo or timeout, and never runs or fully parses anything.

#include <boost/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "App/Conversation/ContextComposition.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek::ContextComposition {

namespace {

// Built on first use and not destroyed; the keys are views of string literals, so they stay valid.
// emplace keeps the first entry if a name is listed twice. git is absent because classifyCommand()
// sorts it by subcommand before looking here.
const std::unordered_map<std::string_view, ContextPart>& commandParts() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, ContextPart>();
    auto add = [t](ContextPart part, std::initializer_list<std::string_view> names) {
      for (auto n : names) t->emplace(n, part);
    };
    add(ContextPart::repoEdit, {"rm", "mkdir", "gofmt", "chmod", "mv", "cp", "touch", "ln", "install", "patch"});
    add(ContextPart::codeSearch, {"rg", "grep", "find", "fd", "ag", "ack"});
    add(ContextPart::fileRead, {"cat", "sed", "head", "tail", "awk", "ls", "pwd", "less", "more", "tree", "stat",
                                "file", "readlink", "realpath", "wc", "cut", "sort", "uniq", "column", "diff",
                                "strings"});
    add(ContextPart::buildTest, {"go", "pnpm", "npm", "yarn", "make", "cargo", "pytest", "jest", "vitest", "bun", "uv",
                                 "ruff", "mypy", "eslint", "tsc", "biome", "gradle", "mvn"});
    add(ContextPart::scriptQuery, {"python", "python3", "node", "ruby", "perl", "sqlite3", "psql", "mysql", "jq", "yq"});
    add(ContextPart::system, {"tmux", "curl", "wget", "df", "du", "ss", "systemctl", "journalctl", "ps", "pgrep",
                              "pkill", "kill", "lsof", "ip", "netstat", "ping", "dig", "nslookup", "hostname", "uname",
                              "whoami", "date", "uptime", "free", "which", "whereis"});
    return t;
  }();
  return *table;
}

// A piece that begins with one of these words yields no command at all, including what follows the
// word. So "cd src && rg foo" is classified by rg, while "for f in *; do rm $f; done" has three
// such pieces and ends up as plain shell.
bool isShellBuiltin(std::string_view w) {
  static const std::set<std::string_view> words{"cd", "export", "set", "true", ":",    ".",    "source", "if", "then",
                                                "fi", "for",    "do",  "done", "while", "case", "esac",   "{",  "}"};
  return words.count(w) > 0;
}

// Words that run another command; commandWord() steps over them and their options to reach the
// real one.
bool isCommandWrapper(std::string_view w) {
  static const std::set<std::string_view> words{"env", "command", "exec", "timeout", "time", "nice", "nohup", "sudo"};
  return words.count(w) > 0;
}

// Tells whether the option's value is the next word, which must then be skipped too. In "sudo -u
// bob rg x" bob would otherwise be taken for the command. Wrappers missing from the table, such as
// nohup, have no such options here.
bool wrapperOptionTakesValue(std::string_view wrapper, std::string_view option) {
  static const std::map<std::string_view, std::set<std::string_view>> table{
      {"sudo",
       {"-u", "-g", "-h", "-C", "-r", "-t", "--user", "--group", "--host", "--close-from", "--role", "--type",
        "--chdir"}},
      {"env", {"-u", "-C", "--unset", "--chdir"}},
      {"timeout", {"-k", "--kill-after"}},
      {"nice", {"-n", "--adjustment"}},
      {"time", {"-f", "-o"}},
  };
  auto found = table.find(wrapper);
  return found != table.end() && found->second.count(option) > 0;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ^[A-Za-z_][A-Za-z0-9_]*=
bool isAssignment(std::string_view w) {
  // The name must not start with a digit, and the value may be empty: "A1=" matches, "1A=x" and
  // "a-b=x" do not.
  if (w.empty() || !(isAsciiLetter(w[0]) || w[0] == '_')) return false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i] == '=') return true;
    if (!(isAsciiLetter(w[i]) || isAsciiDigit(w[i]) || w[i] == '_')) return false;
  }
  return false;
}

// ^[0-9]*[<>]
bool isRedirection(std::string_view w) {
  std::size_t i = 0;
  while (i < w.size() && isAsciiDigit(w[i])) ++i;
  // Leading digits are a file descriptor: "2>err" matches, while "2" alone runs to the end of the
  // word and does not.
  return i < w.size() && (w[i] == '<' || w[i] == '>');
}

// Subcommands counted as reading whatever their arguments are; those that depend on an argument
// are in isReadOnlyGit().
const std::set<std::string_view>& readOnlyGitSubcommands() {
  static const std::set<std::string_view> words{
      "status",   "diff",     "show",     "log",      "grep",     "blame",        "shortlog", "describe", "rev-parse",
      "rev-list", "ls-files", "ls-tree",  "cat-file", "name-rev", "for-each-ref", "show-ref", "reflog"};
  return words;
}

// Global git options whose value is a separate word, which may hold quoted blanks. The forms with
// "=" carry their value along and are handled by the caller.
bool isGitValueOption(std::string_view a) {
  static const std::set<std::string_view> words{"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env"};
  return words.count(a) > 0;
}

}  // namespace

// Names are matched exactly. An unlisted tool goes to the other tools with its own name as the
// detail, so the breakdown still tells such tools apart.
Attribution attribution(const std::optional<std::string>& toolName, const boost::json::value* input) {
  if (!toolName) return {ContextPart::otherTools, std::string("other")};
  const std::string& name = *toolName;
  if (name == "bash") return classifyCommand(commandText(input));
  if (name == "browser" || name == "web_search" || name == "keyword_search") return {ContextPart::browserWeb, name};
  if (name == "apply_patch" || name == "patch" || name == "write_file") return {ContextPart::repoEdit, name};
  return {ContextPart::otherTools, name};
}

// A string counts as it stands, without JSON quotes and escapes. Other values are serialized, so
// the keys and punctuation of an object are part of the estimate; null or no input gives empty
// text.
std::string inputText(const boost::json::value* input) {
  if (!input || input->is_null()) return {};
  if (input->is_string()) return std::string(input->get_string());
  return platform::repairedUtf8(boost::json::serialize(*input));
}

// The input may be an object with a "command" string, such an object encoded as a string, or the
// bare command line. Where no command can be read the result is "other", which classifyCommand()
// finds in no table and files under general bash with that detail.
std::string commandText(const boost::json::value* input) {
  if (input && input->is_object()) {
    const auto* command = input->get_object().if_contains("command");
    if (command && command->is_string()) return std::string(command->get_string());
    return "other";
  }
  if (input && input->is_string()) {
    const auto text = input->get_string();
    boost::system::error_code ec;
    // Text that is not valid UTF-8 is not parsed. It is returned as the command line, as is text
    // that is not a JSON object or has no "command" string.
    if (platform::isValidUtf8(text)) {
      auto parsed = platform::parseJson(text, ec);
      if (!ec && parsed.is_object()) {
        const auto* command = parsed.get_object().if_contains("command");
        if (command && command->is_string()) return std::string(command->get_string());
      }
    }
    return std::string(text);
  }
  return "other";
}

// The first command that is git or in the table decides. For "cd web && CI=1 pnpm test | head", cd
// gives nothing, the assignment is skipped and pnpm makes it build/test; head is just an argument,
// because a single pipe does not split.
Attribution classifyCommand(std::string_view line) {
  const auto commands = simpleCommands(line);
  for (const auto& command : commands) {
    if (command.name == "git") {
      const std::string sub = gitSubcommand(command.arguments);
      const bool readOnly = isReadOnlyGit(sub, command.arguments);
      return {readOnly ? ContextPart::repoRead : ContextPart::repoEdit, sub.empty() ? "git" : "git " + sub};
    }
    const auto& table = commandParts();
    if (auto found = table.find(command.name); found != table.end()) return {found->second, command.name};
  }
  // No command at all, as in "cd src", is reported as "shell"; otherwise the first unknown command
  // lends its name.
  if (commands.empty()) return {ContextPart::bashOther, std::string("shell")};
  return {ContextPart::bashOther, commands.front().name};
}

// Quotes are not tracked, so a separator inside a quoted string splits as well. Pieces that yield
// no command are dropped and the others keep their order.
std::vector<Command> simpleCommands(std::string_view line) {
  const std::string_view text = platform::trimmed(line);
  std::vector<std::string> pieces;
  std::string current;
  // The separators are ASCII, so walking bytes keeps every multi-byte character whole.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a doubled character separates; a lone & or | falls through and stays in the piece. The
    // extra step below passes the second character.
    if ((c == '&' || c == '|') && i + 1 < text.size() && text[i + 1] == c) {
      pieces.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next piece is
      // collected.
      current.clear();
      ++i;
    } else if (c == ';' || c == '\n') {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last piece has no separator behind it. Empty input leaves one empty piece here, from which
  // commandWord() makes nothing.
  pieces.push_back(std::move(current));
  std::vector<Command> out;
  for (const auto& piece : pieces) {
    if (auto command = commandWord(splitWords(piece))) out.push_back(std::move(*command));
  }
  return out;
}

// Finds the program a piece runs, by its base name. In "/usr/bin/env A=1 rg -n x" the base env is
// a wrapper, its options end after A=1, and the result is rg with the arguments -n and x.
// Arguments keep their quotes.
std::optional<Command> commandWord(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string w = stripQuotes(words[i]);
    const auto slash = w.rfind('/');
    const std::string base = slash == std::string::npos ? w : w.substr(slash + 1);
    // Assignments and redirections are tested on the whole word, since the base would hide them:
    // "OUT=/tmp/a" has the base "a". The base is empty for an empty quoted word or one ending in a
    // slash.
    if (base.empty() || isAssignment(w) || isRedirection(w)) {
      ++i;
      continue;
    }
    if (isShellBuiltin(base)) return std::nullopt;
    if (isCommandWrapper(base)) {
      i = skipWrapperOptions(words, i + 1, base);
      continue;
    }
    return Command{base, std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end())};
  }
  return std::nullopt;
}

// Returns the index of the word after the wrapper's own options. For "timeout -k 5 30 go test" it
// starts at 1, jumps over -k and 5 to index 3, and passes the duration 30, so it returns 4, the
// index of go.
std::size_t skipWrapperOptions(const std::vector<std::string>& words, std::size_t from, std::string_view wrapper) {
  std::size_t i = from;
  while (true) {
    if (i >= words.size()) return i;
    const std::string& w = words[i];
    if (w == "--") return i + 1;
    if (wrapper == "env" && isAssignment(w)) {
      ++i;
      continue;
    }
    // timeout takes a duration before its command, so its first plain word is passed too.
    if (w.empty() || w[0] != '-') return wrapper == "timeout" ? i + 1 : i;
    if (w.find('=') != std::string::npos) {
      ++i;
      continue;
    }
    // This can step beyond the last word when the option's value is missing. The size test at the
    // top of the loop catches that, and so does the caller's.
    i += wrapperOptionTakesValue(wrapper, w) ? 2 : 1;
  }
}

// Removes at most one quote from each end, each on its own, so half of a quoted phrase loses its
// single quote too. The second emptiness test matters for a word that is just one quote.
std::string stripQuotes(std::string_view word) {
  auto isQuote = [](char c) { return c == '\'' || c == '"'; };
  if (!word.empty() && isQuote(word.front())) word.remove_prefix(1);
  if (!word.empty() && isQuote(word.back())) word.remove_suffix(1);
  return std::string(word);
}

// Splits at blanks even inside quotes; runs of blanks make no empty words. Newlines need no case
// because simpleCommands() has already split there.
std::vector<std::string> splitWords(std::string_view piece) {
  std::vector<std::string> words;
  std::string current;
  for (char c : piece) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The first argument that is not an option, or empty text when there is none. For git -C "my repo"
// log the value spans two words, skipQuotedValue() returns index 3, and the result is log.
std::string gitSubcommand(const std::vector<std::string>& arguments) {
  std::size_t i = 0;
  while (i < arguments.size()) {
    std::string a = stripQuotes(arguments[i]);
    if (a.empty() || a[0] != '-') return a;
    ++i;
    if (a.find('=') != std::string::npos) continue;
    if (isGitValueOption(a)) i = skipQuotedValue(arguments, i);
  }
  return {};
}

// Steps over one value that splitWords() may have cut at blanks inside quotes, and returns the
// index after the word where the quotes are closed. An unquoted value is one word; a quote left
// open uses up the rest.
std::size_t skipQuotedValue(const std::vector<std::string>& words, std::size_t from) {
  if (from >= words.size()) return from;
  bool single = false;
  bool dbl = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (w[k] == '\'' && !dbl) {
        single = !single;
      } else if (w[k] == '"' && !single && !(k > 0 && w[k - 1] == '\\')) {
        dbl = !dbl;
      }
    }
    if (!single && !dbl) return i + 1;
  }
  return words.size();
}

// Some subcommands only read when a certain argument is present, compared as a whole word at any
// position: "git branch --show-current" reads, "git branch topic" counts as an edit.
bool isReadOnlyGit(std::string_view subcommand, const std::vector<std::string>& arguments) {
  if (readOnlyGitSubcommands().count(subcommand) > 0) return true;
  static const std::map<std::string_view, std::set<std::string_view>> conditional{
      {"branch", {"--show-current", "--list", "--contains", "--no-contains", "--merged", "--no-merged"}},
      {"remote", {"-v", "--verbose", "show", "get-url"}},
      {"config", {"--get", "--get-all", "--get-regexp", "--list", "-l"}},
      {"tag", {"--list", "-l"}},
  };
  auto found = conditional.find(subcommand);
  if (found == conditional.end()) return false;
  return std::any_of(arguments.begin(), arguments.end(),
                     [&](const std::string& a) { return found->second.count(a) > 0; });
}

}  // namespace orvek::ContextComposition
