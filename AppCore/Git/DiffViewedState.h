#pragma once

// Which changed files the user marked as viewed, by working directory and file path. A mark holds while the file's
// change stays the same (its fingerprint, and its content hash when both sides know one); it is stored as one JSON
// data value in the standard settings suite and bounded to 40 directories of 2,000 marks each by the writer.
//
// Dates are seconds since 2001-01-01T00:00:00Z (platform::Instant), the form the stored value has always had.
//
// A stored value that cannot be read loads as the empty state; before the next save replaces it, it is kept aside
// under keptAsideKey (or keptAsideKey + ".2", ".3", ... when that is taken), so no write ever destroys marks that
// a later version could still read.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/Git/GitWire.h"
#include "Platform/Instant.h"

namespace platform {
class JsonValue;
class UserDefaults;
}  // namespace platform

namespace orvek {

struct DiffViewedState {
  struct Mark {
    std::string fingerprint;
    std::optional<std::string> contentHash;  // 16 lowercase hex digits, absent when not known at marking time
    platform::Instant at;

    friend bool operator==(const Mark&, const Mark&) = default;
  };

  struct Repo {
    std::map<std::string, Mark> files;
    platform::Instant used;  // the latest mark or unmark under this key

    friend bool operator==(const Repo&, const Repo&) = default;
  };

  static constexpr const char* storageKey = "TolverDiffViewer.viewedFiles";
  static constexpr const char* keptAsideKey = "TolverDiffViewer.viewedFiles.unreadable";
  static constexpr std::size_t maxRepos = 40;
  static constexpr std::size_t maxFilesPerRepo = 2000;

  // Keyed by the viewer's working-directory path, exactly as it holds it.
  std::map<std::string, Repo> repos;

  // The stored state, or the empty state when nothing readable is stored. Never fails; any thread. Repeated loads
  // of unchanged bytes reuse the last decode.
  static DiffViewedState load(platform::UserDefaults& store);
  // Writes the state as compact JSON bytes under storageKey, first keeping an unreadable stored value aside.
  void save(platform::UserDefaults& store) const;

  // status + "|+" + additions + "|-" + deletions.
  static std::string fingerprint(std::string_view status, std::int64_t additions, std::int64_t deletions);
  // FNV-1a 64 over the old bytes, one zero byte and the new bytes, as 16 lowercase hex digits. Absent counts as
  // empty.
  static std::string contentHash(const std::optional<std::string_view>& oldText,
                                 const std::optional<std::string_view>& newText);
  // For a binary or refused file the hash of its two byte counts (absent as "0"), else of its two texts.
  static std::string contentHash(const GitFileDiffContent& content);

  bool isViewed(const std::string& repo, const std::string& path, const std::string& fingerprint,
                const std::optional<std::string>& contentHash) const;
  void setViewed(bool viewed, const std::string& repo, const std::string& path, const std::string& fingerprint,
                 const std::optional<std::string>& contentHash, platform::Instant at);
  // Keeps the maxRepos most recently used directories, then the maxFilesPerRepo latest marks of each.
  void prune(std::size_t maxRepos, std::size_t maxFilesPerRepo);

  // The first id after `current` (wrapping round, never `current` itself) that is not viewed; all ids in order
  // when `current` is not among them.
  static std::optional<std::string> nextUnviewed(const std::string& current, const std::vector<std::string>& ids,
                                                 const std::function<bool(const std::string&)>& isViewed);

  // The JSON bytes of the stored form, and back (nothing when they do not decode).
  std::string encoded() const;
  static std::optional<DiffViewedState> decoded(std::string_view bytes);

  friend bool operator==(const DiffViewedState&, const DiffViewedState&) = default;
};

void fromJson(const platform::JsonValue& json, DiffViewedState::Mark& out);
void fromJson(const platform::JsonValue& json, DiffViewedState::Repo& out);
void fromJson(const platform::JsonValue& json, DiffViewedState& out);

}  // namespace orvek
