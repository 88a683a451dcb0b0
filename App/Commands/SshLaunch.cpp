/*
 * Checks a host string and turns it into a way to start ssh. Both plan and copyCommand go through
 * isSafeHost first and return nothing when it refuses, so the splitting in plan can rely on the
 * checked form.
 */
#include "App/Commands/SshLaunch.h"

#include <cctype>

namespace orvek::SshLaunch {

namespace {

bool isLabelChar(char c) {
  // std::isalnum is undefined for negative values, which a plain char above 0x7F may have.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '.' || c == '_';
}

bool isHostPart(std::string_view part) {
  // The leading "-" is tested again here because in "me@-x" it only shows once the user part is
  // cut off.
  if (part.empty() || part.size() > 253 || part.front() == '-' || part.front() == '.') return false;
  for (char c : part) {
    if (!isLabelChar(c)) return false;
  }
  return true;
}

}  // namespace

bool isSafeHost(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  std::string_view rest = host;
  if (const auto at = rest.find('@'); at != std::string_view::npos) {
    const auto user = rest.substr(0, at);
    if (user.empty() || user.size() > 64 || user.front() == '-') return false;
    for (char c : user) {
      if (!isLabelChar(c)) return false;
    }
    rest = rest.substr(at + 1);
  }
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    const auto port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      // At most five digits get here, so the value stays below 100000 and cannot overflow.
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    rest = rest.substr(0, colon);
  }
  return isHostPart(rest);
}

std::optional<Plan> plan(std::string_view host, bool hasSchemeHandler) {
  if (!isSafeHost(host)) return std::nullopt;
  Plan result;
  if (hasSchemeHandler) {
    result.url = "ssh://" + std::string(host);
    return result;
  }
  result.program = "x-terminal-emulator";
  std::string target(host);
  std::vector<std::string> args{"-e", "ssh"};
  // The check admits one colon at most, so what follows it is the port: "me@box:2222" becomes -e
  // ssh -p 2222 -- me@box.
  if (const auto colon = target.rfind(':'); colon != std::string::npos) {
    args.push_back("-p");
    args.push_back(target.substr(colon + 1));
    target.resize(colon);
  }
  args.push_back("--");
  args.push_back(target);
  result.arguments = std::move(args);
  return result;
}

std::optional<std::string> copyCommand(std::string_view host) {
  if (!isSafeHost(host)) return std::nullopt;
  return "ssh " + std::string(host);
}

}  // namespace orvek::SshLaunch
