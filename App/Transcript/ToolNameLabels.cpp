/*
 * Turns a tool name and its input into an emoji, a tint and a short title. One static table maps
 * names to glyph and tint, and labelOf() searches it for both emoji() and tint(), so the two
 * cannot disagree about which names are known. inputSummary() builds the title: shell commands
 * lose a leading cd and, if compact, shrink to the program and perhaps one argument, while other
 * tools show their trimmed input or fall back to the tool name. The helpers pass string_view
 * pieces that borrow from the caller's text, and the public functions copy what they return.
 */
#include "App/Transcript/ToolNameLabels.h"

#include <array>
#include <utility>
#include <vector>

#include "App/Look/Colors.h"
#include "Platform/Text.h"

namespace orvek::ToolNameLabels {

namespace {

constexpr const char* kGear = "\u2699\uFE0F";

// Splits at line breaks (a CR LF pair is one break), dropping empty pieces.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  // The pieces point into `text` and are valid only as long as it is. In "a\r\n\nb" the breaks sit
  // at 1, 2 and 3; only the first has pos > start, so the result is "a" and "b".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = platform::decodeUtf8(text, pos);
    // Advancing by at least one byte keeps the loop from standing still if a decode reports length
    // 0.
    const std::size_t next = pos + std::max<std::size_t>(decoded.length, 1);
    if (platform::isNewline(decoded.scalar)) {
      if (pos > start) out.push_back(text.substr(start, pos - start));
      start = next;
    }
    pos = next;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // i runs one past the last character so that the final word is flushed by the same branch. In a
  // run of blanks i equals start, so no empty word is added.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '\t') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool isSubcommandProgram(std::string_view program) {
  static constexpr std::array<std::string_view, 35> kPrograms = {
      "ls",  "cat",  "cd",   "cp",   "mv",    "rm",     "echo",   "head",  "tail",   "grep",   "less",    "wc",
      "mkdir", "rmdir", "touch", "vim", "nano", "diff",  "file",   "which", "git",    "go",     "npm",     "yarn",
      "pnpm", "cargo", "pip", "python", "python3", "swift", "make", "docker", "kubectl", "curl", "wget"};
  for (const auto p : kPrograms) {
    if (p == program) return true;
  }
  return false;
}

}  // namespace

namespace {

struct Label {
  std::vector<std::string_view> names;
  const char* glyph;
  Tint tint;
};

const std::vector<Label>& labels() {
  // Built once on first use and kept from then on, so the Label pointers labelOf() hands out stay
  // valid.
  static const std::vector<Label> kTable = {
      {{"bash", "shell"}, "\U0001F6E0\uFE0F", Tint::orange},
      {{"patch"}, "\U0001F58B\uFE0F", Tint::indigo},
      {{"screenshot"}, "\U0001F4F7", Tint::pink},
      {{"read_image"}, "\U0001F5BC\uFE0F", Tint::pink},
      {{"browser_navigate"}, "\U0001F310", Tint::blue},
      {{"browser_eval"}, "\u26A1", Tint::blue},
      {{"subagent", "message"}, "\u26A1", Tint::purple},
      {{"keyword_search"}, "\U0001F50D", Tint::teal},
      {{"browser_recent_console_logs"}, "\U0001F4CB", Tint::blue},
      {{"read_context_file"}, "\U0001F4CB", Tint::brown},
      {{"browser_emulate"}, "\U0001F4F1", Tint::blue},
      {{"browser_resize"}, "\U0001F4D0", Tint::blue},
      {{"browser_accessibility"}, "\U0001F333", Tint::blue},
      {{"browser_network"}, "\U0001F4E1", Tint::blue},
      {{"browser_profile"}, "\U0001F4CA", Tint::blue},
      {{"browser_screencast"}, "\U0001F3AC", Tint::blue},
      {{"change_dir"}, "\U0001F4C2", Tint::yellow},
      {{"llm_one_shot"}, "\U0001F916", Tint::mint},
      {{"output_html", "output_iframe"}, "\u2728", Tint::cyan},
  };
  return kTable;
}

const Label* labelOf(const std::optional<std::string>& toolName) {
  if (!toolName) return nullptr;
  for (const auto& label : labels()) {
    for (const auto name : label.names) {
      // The match is exact and case-sensitive: "Bash" finds no label and so gets the gear and
      // gray.
      if (name == *toolName) return &label;
    }
  }
  return nullptr;
}

}  // namespace

std::string emoji(const std::optional<std::string>& toolName) {
  const Label* label = labelOf(toolName);
  return label ? label->glyph : kGear;
}

Tint tint(const std::optional<std::string>& toolName) {
  const Label* label = labelOf(toolName);
  return label ? label->tint : Tint::gray;
}

QColor tintColor(Tint tint, bool dark) {
  // The desktop's named system colours, one shade per scheme.
  switch (tint) {
    case Tint::orange: return color(ColorRole::tintOrange, dark);
    case Tint::indigo: return color(ColorRole::tintIndigo, dark);
    case Tint::pink: return color(ColorRole::tintPink, dark);
    case Tint::blue: return color(ColorRole::tintBlue, dark);
    case Tint::purple: return color(ColorRole::tintPurple, dark);
    case Tint::teal: return color(ColorRole::tintTeal, dark);
    case Tint::brown: return color(ColorRole::tintBrown, dark);
    case Tint::yellow: return color(ColorRole::tintYellow, dark);
    case Tint::mint: return color(ColorRole::tintMint, dark);
    case Tint::cyan: return color(ColorRole::tintCyan, dark);
    // Gray leaves the switch for the return below, which also covers a value outside the
    // enumerators.
    case Tint::gray: break;
  }
  return color(ColorRole::tintGray, dark);
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves one slash standing, so "///" ends here as "/", while "/usr/bin/" becomes
  // "/usr/bin" and yields "bin".
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// In "cd /src && make test" the "cd ", the directory up to the next blank, the blanks and the "&&"
// are removed in turn, leaving "make test". One prefix is removed per call. The early exits return
// the input with its outer blanks still in place.
std::string stripChangeDirectoryPrefix(std::string_view command) {
  const std::string unchanged(command);
  std::string_view rest = platform::trimmed(command, platform::CharacterSet::whitespaces);
  if (rest.substr(0, 3) != "cd ") return unchanged;
  rest.remove_prefix(3);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return unchanged;
  if (rest.front() == '"' || rest.front() == '\'') {
    // The closing quote must be the same character as the opening one, so a quoted directory may
    // contain blanks, ";" or "&".
    const auto close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return unchanged;
    rest.remove_prefix(close + 1);
  } else {
    // Stopping at ";" and "&" handles separators with no blank before them, as in "cd a;ls". With
    // none of the four characters, as in "cd /tmp", the cd is the whole command and is kept.
    const auto end = rest.find_first_of(" \t;&");
    if (end == std::string_view::npos) return unchanged;
    rest.remove_prefix(end);
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.substr(0, 2) == "&&") {
    rest.remove_prefix(2);
  } else if (rest.substr(0, 1) == ";") {
    rest.remove_prefix(1);
  } else {
    // Anything else after the directory, such as "||" or a single "&", leaves the command whole.
    return unchanged;
  }
  return std::string(platform::trimmed(rest, platform::CharacterSet::whitespaces));
}

std::string inputSummary(const std::optional<std::string>& toolName, const std::optional<std::string>& input,
                         bool compact) {
  const std::string name = toolName.value_or("tool");
  const std::string_view text = input ? platform::trimmed(*input) : std::string_view{};
  if (name == "bash" || name == "shell") {
    const auto lines = nonEmptyLines(text);
    const std::string_view line =
        lines.empty() ? std::string_view{} : platform::trimmed(lines.front(), platform::CharacterSet::whitespaces);
    if (line.empty()) return name;
    const std::string command = stripChangeDirectoryPrefix(line);
    if (!compact) return command;
    // The words point into `command`, which therefore has to stay alive and unmodified while they
    // are used.
    const auto parts = words(command);
    if (parts.empty()) return command;
    // For "cd /app && /usr/bin/git status -s" the stripped command has three words; the program
    // shrinks to "git", which is listed, and "git status" is 10 graphemes, within the 24 allowed,
    // so that is the title. An unlisted program or a longer pair gives the program alone.
    std::string program(parts[0]);
    if (program.find('/') != std::string::npos) program = lastPathComponent(program);
    if (isSubcommandProgram(program) && parts.size() > 1) {
      std::string both = program + " " + std::string(parts[1]);
      if (platform::graphemeCount(both) <= 24) return both;
    }
    return program;
  }
  if (name == "patch") return text.empty() ? name : lastPathComponent(text);
  if (name == "change_dir" || name == "screenshot" || name == "read_image" || name == "browser_navigate" ||
      name == "keyword_search") {
    return text.empty() ? name : std::string(text);
  }
  if (name == "subagent") return text.empty() ? name : "\u2192 " + std::string(text);
  if (name == "message") return text.empty() ? name : "\u2190 " + std::string(text);
  // Tools without a rule of their own show the name and the first input line: "a\nb" for
  // browser_eval gives "browser_eval: a".
  if (text.empty()) return name;
  const auto lines = nonEmptyLines(text);
  return name + ": " + std::string(lines.empty() ? std::string_view{} : lines.front());
}

}  // namespace orvek::ToolNameLabels
