#pragma once

// The JSON values of the agent's git endpoints (diff list, changed files, one file's contents, graph, commit
// messages, commit details, review highlights) and the small derived values read from them.
//
// Keys are in camel case, exactly the field names. "Required" fields fail the whole decode when missing, null or of
// another JSON kind; optional fields read a missing key and null alike as absent (an optional flag has three
// states). Unknown keys are ignored. Decoding goes through platform::decodeJson with the agent client's wire
// options: only GitDiffInfo::timestamp depends on them (the date rule turns its text into an instant).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Instant.h"

namespace platform {
class JsonValue;
}

namespace orvek {

struct DiffSkipReason;

// One entry of a working directory's diff list: a commit, or the entry "working" for the uncommitted changes.
struct GitDiffInfo {
  std::string id;
  std::string message;
  std::string author;
  platform::Instant timestamp;
  std::int64_t filesCount = 0;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  std::optional<std::vector<std::string>> refs;
  std::optional<bool> isMergeBase;
  std::optional<bool> hasHighlights;

  friend bool operator==(const GitDiffInfo&, const GitDiffInfo&) = default;
};

// Reply of "/api/git/diffs".
struct GitDiffsResponse {
  std::vector<GitDiffInfo> diffs;
  std::string gitRoot;

  friend bool operator==(const GitDiffsResponse&, const GitDiffsResponse&) = default;
};

// One changed file of a range. A file with an old path is a rename, whatever its status says.
struct GitFileInfo {
  std::string path;
  std::string status;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  bool isGenerated = false;
  std::optional<std::string> oldPath;

  // The old name shown after "Renamed from ": only the old file name for a rename inside one folder, else the whole
  // old path; absent when the file was not renamed.
  std::optional<std::string> renamedFrom() const;

  friend bool operator==(const GitFileInfo&, const GitFileInfo&) = default;
};

// One file's old and new text, with the agent's flags for files it did not send or found binary.
struct GitFileDiffContent {
  std::string path;
  std::string oldContent;
  std::string newContent;
  std::optional<bool> binary;
  std::optional<bool> tooLarge;
  std::optional<std::string> limitReason;
  std::optional<std::int64_t> oldBytes;
  std::optional<std::int64_t> newBytes;

  // Why the file is not drawn, or nothing when it can be (AppCore/Git/DiffSkipReason.h).
  std::optional<DiffSkipReason> skipReason() const;
};

// One commit of the git graph; its timestamp is whole seconds since 1970.
struct GitGraphCommit {
  std::string hash;
  std::string shortHash;
  std::optional<std::vector<std::string>> parents;
  std::string subject;
  std::string author;
  std::string email;
  std::int64_t timestamp = 0;
  std::optional<std::vector<std::string>> refs;
  bool isHead = false;
  std::optional<bool> isMergeBase;

  std::vector<std::string> parentHashes() const { return parents.value_or(std::vector<std::string>{}); }
  std::vector<std::string> refNames() const { return refs.value_or(std::vector<std::string>{}); }
  // A merge base none of whose ref names holds "/" (no remote-tracking branch points at it).
  bool isLocalMergeBase() const;

  friend bool operator==(const GitGraphCommit&, const GitGraphCommit&) = default;
};

// Reply of "/api/git/graph"; every key is optional, and an absent commit list differs from an empty one.
struct GitGraphResponse {
  std::optional<std::vector<GitGraphCommit>> commits;
  std::optional<std::string> gitRoot;
  std::optional<std::string> currentBranch;
  std::optional<std::string> githubBase;
};

// The message of one commit of a range.
struct GitCommitMessage {
  std::string hash;
  std::string subject;
  std::string body;
  std::string author;
  bool isHead = false;

  friend bool operator==(const GitCommitMessage&, const GitCommitMessage&) = default;
};

struct GitCommitDetailFile {
  std::string path;
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  bool binary = false;

  friend bool operator==(const GitCommitDetailFile&, const GitCommitDetailFile&) = default;
};

struct GitCommitDetail {
  std::string hash;
  std::string subject;
  std::string body;
  std::vector<GitCommitDetailFile> files;
  std::int64_t insTotal = 0;
  std::int64_t delTotal = 0;
};

// The review highlights of one commit: its files, most important first, and comments on single lines.
struct CommitHighlights {
  struct Highlight {
    std::string file;
    std::int64_t line = 0;
    std::string comment;

    friend bool operator==(const Highlight&, const Highlight&) = default;
  };

  std::int64_t version = 1;
  std::vector<std::string> files;
  std::vector<Highlight> highlights;

  // The highlights of each file, by line (stable for equal lines); files without highlights have no key.
  static std::map<std::string, std::vector<Highlight>> groupedByFile(const CommitHighlights& highlights);

  // The items in the order of `files` (the first listing of a path counts), then the unlisted ones in their given
  // order; stable for items of one path.
  template <class Item, class PathOf>
  std::vector<Item> ordered(std::vector<Item> items, PathOf pathOf) const {
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < files.size(); ++i) position.try_emplace(files[i], i);
    std::vector<std::pair<std::size_t, std::size_t>> ranks;  // (rank, received index)
    ranks.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto it = position.find(std::string(pathOf(items[i])));
      ranks.emplace_back(it != position.end() ? it->second : files.size() + i, i);
    }
    std::stable_sort(ranks.begin(), ranks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Item> out;
    out.reserve(items.size());
    for (const auto& r : ranks) out.push_back(std::move(items[r.second]));
    return out;
  }

  friend bool operator==(const CommitHighlights&, const CommitHighlights&) = default;
};

// Reply of "/api/git/highlights"; "highlights" may be an empty object (version 1, no files, no highlights).
struct GitHighlightsResponse {
  std::string hash;
  CommitHighlights highlights;
};

void fromJson(const platform::JsonValue& json, GitDiffInfo& out);
void fromJson(const platform::JsonValue& json, GitDiffsResponse& out);
void fromJson(const platform::JsonValue& json, GitFileInfo& out);
void fromJson(const platform::JsonValue& json, GitFileDiffContent& out);
void fromJson(const platform::JsonValue& json, GitGraphCommit& out);
void fromJson(const platform::JsonValue& json, GitGraphResponse& out);
void fromJson(const platform::JsonValue& json, GitCommitMessage& out);
void fromJson(const platform::JsonValue& json, GitCommitDetailFile& out);
void fromJson(const platform::JsonValue& json, GitCommitDetail& out);
void fromJson(const platform::JsonValue& json, CommitHighlights::Highlight& out);
void fromJson(const platform::JsonValue& json, CommitHighlights& out);
void fromJson(const platform::JsonValue& json, GitHighlightsResponse& out);

}  // namespace orvek
