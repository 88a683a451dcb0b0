/*
 * Builds a temporary folder tree from a flat list of diff items and turns it into display rows. In
 * sorted mode the tree itself is walked from the top; by importance it only supplies the folder
 * chain above each file, and the rows follow the input order. Both modes join chains of
 * single-child folders in the same way, so a folder has the same key and label in either. The tree
 * and the chain map point into the caller's items and last for one call, while the finished rows
 * hold copies.
 */
#include "AppCore/Git/DiffFileTree.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Platform/StandardOrder.h"
#include "Platform/Text.h"

namespace orvek {

std::optional<std::string> DiffFileListItem::statusLetter(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  const std::string s = platform::lowercased(*status);
  if (s.empty()) return std::nullopt;
  if (s == "a" || s == "added") return "A";
  if (s == "d" || s == "deleted") return "D";
  // Only the first letter counts here, so a status with a suffix such as "R100" still gives "R".
  // The other words must match whole, and unknown ones fall through to "M".
  if (s.front() == 'r') return "R";
  if (s == "c" || s == "copied") return "C";
  return "M";
}

namespace DiffFileTree {

int localizedStandardCompare(std::string_view a, std::string_view b) { return platform::standardCompare(a, b); }

std::string Row::id() const {
  if (const auto* item = std::get_if<DiffFileListItem>(&kind)) return item->entryID;
  std::string out = "dir:" + std::get<Folder>(kind).key;
  // The first row of a folder has no suffix: "dir:src", then "dir:src#1" for its second row, which
  // keeps repeated folder rows apart.
  if (occurrence >= 1) out += "#" + std::to_string(occurrence);
  return out;
}

namespace {

// Subfolders are held by pointer so that a Dir keeps its address while the vector around it grows;
// place() and compacted() hand out such addresses. The item pointers in `files` are not owned.
struct Dir {
  std::string name;
  std::string key;
  std::vector<std::unique_ptr<Dir>> dirs;
  std::vector<std::pair<std::string, const DiffFileListItem*>> files;

  // The key is compared too, so a nested folder such as "docs/Commit messages" is not moved to the
  // front.
  bool isCommitMessages() const { return name == commitMessagesLabel && key == commitMessagesLabel; }

  Dir& child(const std::string& piece) {
    for (auto& d : dirs) {
      if (d->name == piece) return *d;
    }
    auto d = std::make_unique<Dir>();
    d->name = piece;
    // The root has an empty key, so top-level keys get no leading slash: "src", then "src/app"
    // below it.
    d->key = key.empty() ? piece : key + "/" + piece;
    dirs.push_back(std::move(d));
    return *dirs.back();
  }

  void sort() {
    std::stable_sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) {
      if (a->isCommitMessages() != b->isCommitMessages()) return a->isCommitMessages();
      return localizedStandardCompare(a->name, b->name) < 0;
    });
    // Commit messages stay in the order they were placed instead of being sorted by label.
    if (key != commitMessagesLabel) {
      std::stable_sort(files.begin(), files.end(),
                       [](const auto& a, const auto& b) { return localizedStandardCompare(a.first, b.first) < 0; });
    }
    for (auto& d : dirs) d->sort();
  }
};

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and a path of slashes alone gives
// nothing.
std::vector<std::string> pathPieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

// Places an item in the tree; returns the folder it went to, or nothing when its path has no name.
const Dir* place(Dir& root, const DiffFileListItem& item) {
  if (item.isCommitMessage()) {
    // A message's label is kept whole, since a slash in it must not create folders.
    auto& folder = root.child(commitMessagesLabel);
    folder.files.emplace_back(item.path, &item);
    return &folder;
  }
  auto pieces = pathPieces(item.path);
  if (pieces.empty()) return nullptr;
  Dir* at = &root;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) at = &at->child(pieces[i]);
  at->files.emplace_back(pieces.back(), &item);
  return at;
}

// The label of a folder row and the folder it stands for, after following only-child folders.
std::pair<std::string, const Dir*> compacted(const Dir& start) {
  std::string label = start.name;
  const Dir* at = &start;
  // Stops at the first folder that holds a file or does not have exactly one subfolder. If "a"
  // holds only "b" and "b" holds files, the row is labelled "a / b" and its key is "a/b", the key
  // that the collapsed set must contain.
  while (at->files.empty() && at->dirs.size() == 1) {
    at = at->dirs.front().get();
    label += " / " + at->name;
  }
  return {label, at};
}

// Depth counts rows, not path levels: the contents of a compacted "a / b" at depth 0 are at depth
// 1.
void listContents(const Dir& dir, std::int64_t depth, const std::set<std::string>& collapsed, std::vector<Row>& out) {
  for (const auto& child : dir.dirs) {
    auto [label, target] = compacted(*child);
    const bool open = collapsed.count(target->key) == 0;
    out.push_back(Row{Row::Folder{target->key, open}, label, depth, 0});
    if (open) listContents(*target, depth + 1, collapsed, out);
  }
  for (const auto& [label, item] : dir.files) out.push_back(Row{*item, label, depth, 0});
}

struct Chain {
  std::vector<std::pair<std::string, std::string>> folders;  // (key, label), outermost first
  std::string label;
};

// Records, for every file of the tree, its label and the compacted folder rows above it.
void collectChains(const Dir& dir, std::vector<std::pair<std::string, std::string>>& above,
                   std::map<const DiffFileListItem*, Chain>& out) {
  for (const auto& child : dir.dirs) {
    auto [label, target] = compacted(*child);
    above.emplace_back(target->key, label);
    collectChains(*target, above, out);
    above.pop_back();
  }
  // Keyed by the item's address, so two items with the same path keep separate entries.
  for (const auto& [label, item] : dir.files) out[item] = Chain{above, label};
}

}  // namespace

std::vector<Row> rows(const std::vector<DiffFileListItem>& items, const std::set<std::string>& collapsed,
                      bool byImportance) {
  std::vector<Row> out;
  if (!byImportance) {
    Dir root;
    for (const auto& item : items) place(root, item);
    root.sort();
    listContents(root, 0, collapsed, out);
    return out;
  }

  // Commit messages come first here as well, in input order, from a tree of their own that is
  // never sorted.
  Dir messages;
  for (const auto& item : items) {
    if (item.isCommitMessage()) place(messages, item);
  }
  listContents(messages, 0, collapsed, out);

  Dir root;
  for (const auto& item : items) {
    if (!item.isCommitMessage()) place(root, item);
  }
  root.sort();
  std::map<const DiffFileListItem*, Chain> chains;
  std::vector<std::pair<std::string, std::string>> above;
  collectChains(root, above, chains);

  std::vector<std::string> previous;
  std::map<std::string, std::int64_t> made;
  for (const auto& item : items) {
    if (item.isCommitMessage()) continue;
    auto it = chains.find(&item);
    // An item whose path has no name was never placed in the tree and gets no row.
    if (it == chains.end()) continue;
    const auto& chain = it->second;
    // Counts the outer folders shared with the item before, whose rows need no repeat. After [src,
    // src/app], an item under [src, src/lib] has one in common, so only the "src/lib" row is
    // added, at depth 1.
    std::size_t common = 0;
    while (common < chain.folders.size() && common < previous.size() && chain.folders[common].first == previous[common]) {
      ++common;
    }
    previous.clear();
    for (const auto& f : chain.folders) previous.push_back(f.first);

    bool stopped = false;
    for (std::size_t k = 0; k < chain.folders.size(); ++k) {
      const auto& [key, label] = chain.folders[k];
      const bool isCollapsed = collapsed.count(key) != 0;
      if (k < common) {
        // The collapsed folder's row was already added for an earlier neighbour; this item is
        // simply hidden under it.
        if (isCollapsed) {
          stopped = true;
          break;
        }
        continue;
      }
      // The counter is read before it grows: files in src, docs and src again give "src"
      // occurrence 0, then 1.
      out.push_back(Row{Row::Folder{key, !isCollapsed}, label, static_cast<std::int64_t>(k), made[key]++});
      if (isCollapsed) {
        stopped = true;
        break;
      }
    }
    if (!stopped) {
      out.push_back(Row{item, chain.label, static_cast<std::int64_t>(chain.folders.size()), 0});
    }
  }
  return out;
}

std::vector<std::string> fileOrder(const std::vector<DiffFileListItem>& items, bool byImportance) {
  std::vector<std::string> ids;
  for (const auto& row : rows(items, {}, byImportance)) {
    if (!row.isFolder()) ids.push_back(row.id());
  }
  return ids;
}

}  // namespace DiffFileTree

}  // namespace orvek
