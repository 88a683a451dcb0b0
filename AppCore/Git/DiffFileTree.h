#pragma once

// The file list of a diff: one item per viewer entry (files and commit messages), the folder tree they make, its
// rows in display order (folders compacted while they hold only one folder), and the one-letter status badge.
//
// Folders and file names sort under the localized standard comparison of the current locale (QLocale()):
// case-insensitive, with digit runs compared as numbers ("file2" before "file10").

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvek {

struct DiffFileListItem {
  std::string entryID;                // "file:" + path, or "commit-message:" + hash
  std::string path;                   // a file's repository path, or a commit message's label
  std::optional<std::string> status;  // absent for a commit message
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  std::int64_t highlightCount = 0;
  bool ignorable = false;

  bool isCommitMessage() const { return !status.has_value(); }

  // "A", "D", "R", "C" or "M" for a status, nothing for an absent or empty one.
  static std::optional<std::string> statusLetter(const std::optional<std::string>& status);

  friend bool operator==(const DiffFileListItem&, const DiffFileListItem&) = default;
};

namespace DiffFileTree {

inline constexpr const char* commitMessagesLabel = "Commit messages";

struct Row {
  struct Folder {
    std::string key;  // the folder's path from the top ("Commit messages" for the commit messages folder)
    bool isOpen = true;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  using Kind = std::variant<Folder, DiffFileListItem>;

  Kind kind;
  std::string label;
  std::int64_t depth = 0;
  std::int64_t occurrence = 0;  // n for the n-th repeated row of one folder

  bool isFolder() const { return std::holds_alternative<Folder>(kind); }
  // The item's entry id for a file row; "dir:" + key (+ "#" + occurrence when repeated) for a folder row.
  std::string id() const;

  friend bool operator==(const Row&, const Row&) = default;
};

// The rows in display order. Without importance the tree is sorted (commit messages folder first, then folders,
// then files at every level); by importance the items keep their order and neighbours share folder rows.
std::vector<Row> rows(const std::vector<DiffFileListItem>& items, const std::set<std::string>& collapsed,
                      bool byImportance);

// The entry ids of the file rows (commit messages included) with nothing collapsed, in row order.
std::vector<std::string> fileOrder(const std::vector<DiffFileListItem>& items, bool byImportance);

// The localized standard comparison the tree sorts with: negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace DiffFileTree

}  // namespace orvek
