#include "App/Networking/API/CommandLine.h"

#include "DrevanKit/APIError.h"

namespace orvek::CommandLine {

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string quotedWords(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out.push_back(' ');
    out += CommandLine::quoted(v);  // not std::quoted, which argument lookup also finds
  }
  return out;
}

bool isValidVMName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 63) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string vmName(std::string_view name) {
  if (isValidVMName(name)) return std::string(name);
  // The name is shown with its control characters blanked, so the message stays one readable line.
  std::string shown;
  for (char c : name.substr(0, 80)) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  throw DrevanKit::APIError::serverMessage("\"" + shown + "\" is not a valid VM name");
}

}  // namespace orvek::CommandLine
