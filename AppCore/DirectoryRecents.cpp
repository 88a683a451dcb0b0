/*
 * Builds lists of directories without duplicates, drops those known to be gone, and turns typed
 * text into a path. Paths are compared in the form normalize gives them, so "/a" and "/a/" count
 * as one.
 */
#include "AppCore/DirectoryRecents.h"

#include <algorithm>

#include "AppCore/TextHelpers.h"
#include "Platform/Text.h"

namespace orvek {
namespace DirectoryRecents {
namespace {

bool containsPath(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

// Cuts slashes at the end but keeps a lone "/" for the root: "/a/b//" gives "/a/b". Slashes inside
// the path, "." and ".." stay as they are.
std::string normalize(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Paths from the first list come before those of the second, and a repeated path keeps its
// earliest place. The visitor returns true once the limit is reached, which ends the merge.
std::vector<std::string> merged(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                std::int64_t limit) {
  std::vector<std::string> result;
  auto visit = [&](const std::string& raw) {
    if (raw.empty()) return false;
    std::string path = normalize(raw);
    if (!containsPath(result, path)) result.push_back(std::move(path));
    return static_cast<std::int64_t>(result.size()) == limit;
  };
  for (const auto& path : first) {
    if (visit(path)) return result;
  }
  for (const auto& path : second) {
    if (visit(path)) return result;
  }
  return result;
}

void appendUnique(const std::optional<std::string>& path, std::vector<std::string>& list) {
  if (!path || path->empty()) return;
  std::string normalized = normalize(*path);
  if (!containsPath(list, normalized)) list.push_back(std::move(normalized));
}

// With leading "/a", recents "/b" and "/c", and trailing "/b/", the result is "/a", "/c", "/b".
std::vector<std::string> choices(const std::optional<std::string>& leading, const std::vector<std::string>& recents,
                                 const std::optional<std::string>& trailing) {
  std::vector<std::string> list;
  appendUnique(leading, list);
  const std::optional<std::string> trailingNormalized =
      trailing ? std::optional<std::string>(normalize(*trailing)) : std::nullopt;
  for (const auto& recent : recents) {
    // Skipped here so that the trailing path comes last and not at its place among the recents. If
    // it equals the leading one, it stays first.
    if (trailingNormalized && normalize(recent) == *trailingNormalized) continue;
    if (recent.empty()) continue;
    std::string normalized = normalize(recent);
    if (!containsPath(list, normalized)) list.push_back(std::move(normalized));
  }
  appendUnique(trailing, list);
  return list;
}

// Takes the paths by value, because the coroutine uses them after suspending, when a caller's list
// might be gone.
QCoro::Task<std::vector<std::string>> existing(std::vector<std::string> paths, std::int64_t limit,
                                               ExistenceCheck check) {
  // Start every check before awaiting any, so they run concurrently; each answer lands at its own index.
  std::vector<QCoro::Task<std::optional<bool>>> checks;
  checks.reserve(paths.size());
  for (const auto& path : paths) checks.push_back(check(path));
  std::vector<std::optional<bool>> answers(paths.size());
  for (std::size_t i = 0; i < checks.size(); ++i) answers[i] = co_await std::move(checks[i]);

  std::vector<std::string> kept;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Only a definite no drops a path; one whose check gave no answer is kept.
    if (answers[i] == std::optional<bool>(false)) continue;
    // The limit counts kept paths, so later ones fill the places of those dropped.
    if (static_cast<std::int64_t>(kept.size()) >= limit) break;
    kept.push_back(paths[i]);
  }
  co_return kept;
}

}  // namespace DirectoryRecents

namespace TypedDirectoryPath {

// Text that starts with neither "/" nor "~/", and isn't just "~", is taken relative to the base,
// so "~bob" is an ordinary name.
std::optional<std::string> resolve(std::string_view typed, std::string_view base, const std::optional<std::string>& home) {
  const std::string_view text = platform::trimmed(typed);
  if (text.empty()) return std::nullopt;
  std::string path;
  if (text == "~" || text.starts_with("~/")) {
    if (!home || home->empty()) return std::nullopt;
    // Leaves out only the "~", so "~/x" with home "/home/me" gives "/home/me/x".
    path = *home + std::string(text.substr(1));
  } else if (!text.starts_with("/")) {
    if (base.empty()) return std::nullopt;
    const std::string normalizedBase = DirectoryRecents::normalize(base);
    // The root already ends in a slash, and joining it the usual way would give "//docs".
    path = normalizedBase == "/" ? "/" + std::string(text) : normalizedBase + "/" + std::string(text);
  } else {
    path = std::string(text);
  }
  return DirectoryRecents::normalize(path);
}

}  // namespace TypedDirectoryPath
}  // namespace orvek
