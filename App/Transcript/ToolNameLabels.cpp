#include "App/Transcript/ToolNameLabels.h"

#include <array>
#include <utility>
#include <vector>

#include "Platform/Text.h"

namespace orvek::ToolNameLabels {

namespace {

constexpr const char* kGear = "\u2699\uFE0F";

// Splits at line breaks (a CR LF pair is one break), dropping empty pieces.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = platform::decodeUtf8(text, pos);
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

std::string emoji(const std::optional<std::string>& toolName) {
  if (!toolName) return kGear;
  static const std::vector<std::pair<std::vector<std::string_view>, const char*>> kTable = {
      {{"bash", "shell"}, "\U0001F6E0\uFE0F"},
      {{"patch"}, "\U0001F58B\uFE0F"},
      {{"screenshot"}, "\U0001F4F7"},
      {{"read_image"}, "\U0001F5BC\uFE0F"},
      {{"browser_navigate"}, "\U0001F310"},
      {{"browser_eval"}, "\u26A1"},
      {{"subagent", "message"}, "\u26A1"},
      {{"keyword_search"}, "\U0001F50D"},
      {{"browser_recent_console_logs"}, "\U0001F4CB"},
      {{"read_context_file"}, "\U0001F4CB"},
      {{"browser_emulate"}, "\U0001F4F1"},
      {{"browser_resize"}, "\U0001F4D0"},
      {{"browser_accessibility"}, "\U0001F333"},
      {{"browser_network"}, "\U0001F4E1"},
      {{"browser_profile"}, "\U0001F4CA"},
      {{"browser_screencast"}, "\U0001F3AC"},
      {{"change_dir"}, "\U0001F4C2"},
      {{"llm_one_shot"}, "\U0001F916"},
      {{"output_html", "output_iframe"}, "\u2728"},
  };
  for (const auto& [names, glyph] : kTable) {
    for (const auto name : names) {
      if (name == *toolName) return glyph;
    }
  }
  return kGear;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stripChangeDirectoryPrefix(std::string_view command) {
  const std::string unchanged(command);
  std::string_view rest = platform::trimmed(command, platform::CharacterSet::whitespaces);
  if (rest.substr(0, 3) != "cd ") return unchanged;
  rest.remove_prefix(3);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return unchanged;
  if (rest.front() == '"' || rest.front() == '\'') {
    const auto close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return unchanged;
    rest.remove_prefix(close + 1);
  } else {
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
    const auto parts = words(command);
    if (parts.empty()) return command;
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
  if (text.empty()) return name;
  const auto lines = nonEmptyLines(text);
  return name + ": " + std::string(lines.empty() ? std::string_view{} : lines.front());
}

}  // namespace orvek::ToolNameLabels
