/*
 * Maps single typed characters to commands and works out where a move through the diff lands.
 * Moves by change scan the anchors for a chunk and fall back to the file entries when that
 * direction has none left; moves by file look at header anchors alone. The methods never change
 * the cursor, so the caller has to update it before asking for the next step.
 */
#include "AppCore/Git/DiffNavigation.h"

namespace orvek {

namespace DiffKeyMap {

std::optional<DiffNavCommand> command(const std::optional<std::string>& characters,
                                      TranscriptKeyMap::Modifiers modifiers, Focus focus, bool viewedEnabled) {
  if (focus != Focus::other || !characters) return std::nullopt;
  // Shift is let through because ">" and "<" are typed with it on many layouts; any other modifier
  // rejects the key.
  if ((modifiers.rawValue & ~TranscriptKeyMap::Modifiers::shift) != 0) return std::nullopt;
  const bool shift = modifiers.contains(TranscriptKeyMap::Modifiers::shift);
  const std::string& c = *characters;
  if (c == ".") return DiffNavCommand::nextChange;
  if (c == ",") return DiffNavCommand::previousChange;
  if (c == ">") return DiffNavCommand::nextFile;
  if (c == "<") return DiffNavCommand::previousFile;
  if (c == "v" && !shift && viewedEnabled) return DiffNavCommand::toggleViewed;
  return std::nullopt;
}

// Looks at neither focus nor modifiers, so true is no promise of a command. It must accept every
// character that command() handles.
bool isCandidate(const std::optional<std::string>& characters, bool viewedEnabled) {
  if (!characters) return false;
  const std::string& c = *characters;
  if (c == "." || c == "," || c == ">" || c == "<") return true;
  return viewedEnabled && c == "v";
}

}  // namespace DiffKeyMap

std::optional<std::size_t> DiffNavigator::cursorIndex() const {
  if (!cursor) return std::nullopt;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (anchors[i].id == *cursor) return i;
  }
  return std::nullopt;
}

// Falls back to the first entry when the cursor is unset, names no known anchor, or its anchor
// belongs to no listed entry.
std::optional<std::size_t> DiffNavigator::cursorEntryIndex() const {
  if (auto i = cursorIndex()) {
    const auto& entryID = anchors[*i].entryID;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (entries[e].id == entryID) return e;
    }
  }
  if (entries.empty()) return std::nullopt;
  return 0;
}

std::optional<DiffNavTarget> DiffNavigator::nextChange() const {
  auto i = cursorIndex();
  // Without a known cursor the scan starts at the first anchor, so the first chunk of the diff is
  // found.
  for (std::size_t a = i ? *i + 1 : 0; a < anchors.size(); ++a) {
    if (anchors[a].kind == DiffNavAnchor::Kind::chunk) return DiffNavTarget::anchor(anchors[a].id);
  }
  auto e = cursorEntryIndex();
  if (!e) return std::nullopt;
  for (std::size_t k = *e + 1; k < entries.size(); ++k) {
    if (entries[k].isFile) return DiffNavTarget::entry(entries[k].id, false);
  }
  return std::nullopt;
}

std::optional<DiffNavTarget> DiffNavigator::previousChange() const {
  if (auto i = cursorIndex(); i && *i > 0) {
    // The index is unsigned, so it is tested before it is decremented; the cursor's own anchor is
    // left out.
    for (std::size_t a = *i; a-- > 0;) {
      if (anchors[a].kind == DiffNavAnchor::Kind::chunk) return DiffNavTarget::anchor(anchors[a].id);
    }
  }
  auto e = cursorEntryIndex();
  if (!e || *e == 0) return std::nullopt;
  for (std::size_t k = *e; k-- > 0;) {
    if (entries[k].isFile) return DiffNavTarget::entry(entries[k].id, true);
  }
  return std::nullopt;
}

std::optional<std::string> DiffNavigator::nextFile() const {
  auto i = cursorIndex();
  for (std::size_t a = i ? *i + 1 : 0; a < anchors.size(); ++a) {
    if (anchors[a].kind == DiffNavAnchor::Kind::fileHeader) return anchors[a].id;
  }
  return std::nullopt;
}

std::optional<std::string> DiffNavigator::previousFile() const {
  auto i = cursorIndex();
  if (!i) return std::nullopt;
  const auto& entryID = anchors[*i].entryID;
  std::size_t h = *i;
  // First finds the header of the cursor's own file, starting at the cursor itself. From a chunk
  // in the second file, the scan below then reaches the first file's header instead of stopping at
  // the second's.
  for (std::size_t a = *i + 1; a-- > 0;) {
    if (anchors[a].kind == DiffNavAnchor::Kind::fileHeader && anchors[a].entryID == entryID) {
      h = a;
      break;
    }
  }
  for (std::size_t a = h; a-- > 0;) {
    if (anchors[a].kind == DiffNavAnchor::Kind::fileHeader) return anchors[a].id;
  }
  return std::nullopt;
}

std::optional<std::string> DiffNavigator::anchorID(const std::string& entryID) const {
  for (const auto& entry : entries) {
    if (entry.id != entryID) continue;
    if (!entry.isFile) {
      for (const auto& a : anchors) {
        if (a.kind == DiffNavAnchor::Kind::chunk && a.entryID == entryID) return a.id;
      }
    }
    break;
  }
  // Also reached by a commit message without chunk anchors and by an id that is not among the
  // entries.
  for (const auto& a : anchors) {
    if (a.kind == DiffNavAnchor::Kind::fileHeader && a.entryID == entryID) return a.id;
  }
  return std::nullopt;
}

}  // namespace orvek
