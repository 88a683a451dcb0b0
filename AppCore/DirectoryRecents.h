#pragma once

// Recently used working directories on a VM (POSIX paths as plain strings) and the resolution of a typed path.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

namespace DirectoryRecents {

// The path without trailing "/", never shorter than one character ("/" stays "/").
std::string normalize(std::string_view path);

// Both lists concatenated, empty entries skipped, normalised, de-duplicated; stops when the result reaches `limit`
// (a limit of 0 or below puts no bound on it).
std::vector<std::string> merged(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                std::int64_t limit);

void appendUnique(const std::optional<std::string>& path, std::vector<std::string>& list);

// The menu: leading path first, then the recents, then the trailing path last.
std::vector<std::string> choices(const std::optional<std::string>& leading, const std::vector<std::string>& recents,
                                 const std::optional<std::string>& trailing);

// Answers true (exists), false (missing) or nothing (no answer).
using ExistenceCheck = std::function<QCoro::Task<std::optional<bool>>(std::string)>;

// Runs every check concurrently; keeps, in input order, paths not reported missing; returns at most `limit`.
QCoro::Task<std::vector<std::string>> existing(std::vector<std::string> paths, std::int64_t limit,
                                               ExistenceCheck check);

}  // namespace DirectoryRecents

namespace TypedDirectoryPath {

// "~" and "~/..." against home, relative paths against base, absolute paths as typed; normalised. Dot segments and
// repeated slashes are kept.
std::optional<std::string> resolve(std::string_view typed, std::string_view base, const std::optional<std::string>& home);

}  // namespace TypedDirectoryPath
}  // namespace orvek
