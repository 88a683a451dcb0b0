#pragma once

// Moving through a diff by change and by file, and the single keys that do it. The viewer hands a navigator its
// entries and anchors in display order and the anchor it treats as current; the answers are an anchor to scroll to
// or an entry to reveal (to land on its first or last change once its chunks exist). Nothing here keeps state.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "AppCore/TranscriptKeyMap.h"

namespace orvek {

enum class DiffNavCommand { nextChange, previousChange, nextFile, previousFile, toggleViewed, toggleFileList, refresh };

namespace DiffKeyMap {

enum class Focus {
  text,     // an editable text view, with or without text
  foreign,  // a view that handles keys of its own (web content, a terminal)
  other,    // anything else
};

// The command of a plain key press: ".", ",", ">" and "<" with no modifier or shift alone, and "v" without
// modifiers while the show-viewed option is on; only while the focus is `other`.
std::optional<DiffNavCommand> command(const std::optional<std::string>& characters, TranscriptKeyMap::Modifiers modifiers,
                                      Focus focus, bool viewedEnabled);

// A cheap first test of the characters alone.
bool isCandidate(const std::optional<std::string>& characters, bool viewedEnabled);

}  // namespace DiffKeyMap

struct DiffNavAnchor {
  enum class Kind { fileHeader, chunk };

  std::string id;
  std::string entryID;
  Kind kind = Kind::fileHeader;

  friend bool operator==(const DiffNavAnchor&, const DiffNavAnchor&) = default;
};

struct DiffNavTarget {
  struct Anchor {
    std::string id;
    friend bool operator==(const Anchor&, const Anchor&) = default;
  };
  struct Entry {
    std::string id;
    bool lastChange = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::variant<Anchor, Entry> value;

  static DiffNavTarget anchor(std::string id) { return {Anchor{std::move(id)}}; }
  static DiffNavTarget entry(std::string id, bool lastChange) { return {Entry{std::move(id), lastChange}}; }

  friend bool operator==(const DiffNavTarget&, const DiffNavTarget&) = default;
};

struct DiffNavigator {
  struct Entry {
    std::string id;
    bool isFile = true;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;
  std::vector<DiffNavAnchor> anchors;
  std::optional<std::string> cursor;

  // The next chunk after the cursor, else the next file entry after the cursor's entry (first change).
  std::optional<DiffNavTarget> nextChange() const;
  // The previous chunk before the cursor, else the previous file entry (last change).
  std::optional<DiffNavTarget> previousChange() const;
  // The next file header after the cursor.
  std::optional<std::string> nextFile() const;
  // The header of the file before the cursor's file.
  std::optional<std::string> previousFile() const;
  // The anchor to show an entry: a commit message's first chunk, else the entry's header.
  std::optional<std::string> anchorID(const std::string& entryID) const;

 private:
  std::optional<std::size_t> cursorIndex() const;
  std::optional<std::size_t> cursorEntryIndex() const;
};

}  // namespace orvek
