#include "AppCore/CreateVMRedirect.h"

#include <vector>

#include "AppCore/WebURL.h"

namespace orvek {

std::optional<std::string> CreateVMRedirectOutcome::errorMessage() const {
  switch (kind) {
    case Kind::success: return std::nullopt;
    case Kind::planRequired: return "Your current plan doesn't support creating new VMs.";
    case Kind::vmLimit: return "You've reached your VM limit.";
    case Kind::unrecognized: return "VM creation didn't start. Please try again.";
  }
  return std::nullopt;
}

namespace CreateVMRedirectPolicy {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// True when one "/"-separated segment of the path is exactly `segment`.
bool hasSegment(std::string_view path, std::string_view segment) {
  for (std::string_view part : split(path, '/')) {
    if (part == segment) return true;
  }
  return false;
}

// The service's pages that say the plan does not allow another VM: a path segment "billing" or "subscribe", in the
// target's own path or in a path that a query item hands on ("/login?next=/subscribe"). Matched as whole segments,
// so a VM whose name merely contains such a word ("/vm/billing-test") is not taken for one.
bool namesPlanPage(std::string_view path, std::string_view query) {
  auto isPlanPath = [](std::string_view p) { return hasSegment(p, "billing") || hasSegment(p, "subscribe"); };
  if (isPlanPath(path)) return true;
  for (std::string_view item : split(query, '&')) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string value = percentDecode(item.substr(eq + 1));
    if (value.starts_with('/') && isPlanPath(value)) return true;
  }
  return false;
}

}  // namespace

CreateVMRedirectOutcome outcome(std::string_view location) {
  if (location.find("error=vm_limit") != std::string_view::npos) return CreateVMRedirectOutcome::vmLimit();
  // The path and query of the target; text that does not parse as a URL is split at its first "?".
  std::string path;
  std::string query;
  if (const auto parsed = WebURL::parse(location)) {
    path = parsed->decodedPath();
    query = parsed->query.value_or("");
  } else {
    const std::size_t mark = location.find('?');
    path = std::string(location.substr(0, mark));
    if (mark != std::string_view::npos) query = std::string(location.substr(mark + 1));
  }
  if (namesPlanPage(path, query)) return CreateVMRedirectOutcome::planRequired();
  // The new VM's page: "/vm/" followed by its name.
  if (path.starts_with("/vm/") && path.size() > 4 && path[4] != '/') return CreateVMRedirectOutcome::success();
  return CreateVMRedirectOutcome::unrecognized(std::string(location));
}

}  // namespace CreateVMRedirectPolicy
}  // namespace orvek
