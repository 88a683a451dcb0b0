#include "App/Composer/DirectoryPicker.h"

#include <algorithm>
#include <map>

#include "App/Networking/API/ConversationSettings.h"
#include "AppCore/DirectoryRecents.h"

namespace orvek {

namespace {

std::string pickerTrimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// The path without its last component ("/srv/a/app" → "/srv/a").
std::string pickerParentPath(const std::string& path) {
  std::string trimmed = DirectoryRecents::normalize(path);
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

}  // namespace

DirectoryPickerModel::DirectoryPickerModel(std::shared_ptr<DirectoryBrowser> browser,
                                                 std::vector<std::string> recents, std::function<void()> onCancel,
                                                 std::function<void(const std::string&)> onChoose)
    : browser(std::move(browser)),
      recents(std::move(recents)),
      onCancel(std::move(onCancel)),
      onChoose(std::move(onChoose)) {
  lastSynced_ = this->browser->currentPath.peek();
}

std::string DirectoryPickerModel::displayName(const std::string& path) {
  if (path == "/") return "/";
  std::string last;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) last = part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return last.empty() ? path : last;
}

std::string DirectoryPickerModel::displayed(const std::string& path) const {
  return abbreviatedPath(path, browser->homeDir.get()).value_or(path);
}

std::vector<DirectoryPickerModel::Place> DirectoryPickerModel::locationPlaces() const {
  std::vector<Place> places;
  if (const auto& home = browser->homeDir.get()) {
    places.push_back({"location", DirectoryRecents::normalize(*home), "Home", "house"});
  }
  places.push_back({"location", "/", "/", "internaldrive"});
  return places;
}

std::vector<DirectoryPickerModel::Place> DirectoryPickerModel::recentPlaces() const {
  const auto locations = locationPlaces();
  std::vector<std::string> kept;
  for (const auto& path : recents) {
    const bool isLocation =
        std::any_of(locations.begin(), locations.end(), [&](const Place& p) { return p.path == path; });
    if (!isLocation) kept.push_back(path);
  }
  std::map<std::string, int> nameCount;
  for (const auto& path : kept) ++nameCount[displayName(path)];
  std::vector<Place> places;
  for (const auto& path : kept) {
    std::string title = displayName(path);
    if (nameCount[title] > 1) title += " — " + displayName(pickerParentPath(path));
    places.push_back({"recent", path, std::move(title), "folder"});
  }
  return places;
}

std::vector<DirectoryPickerModel::Place> DirectoryPickerModel::repositoryPlaces() const {
  std::vector<Place> places;
  const auto& repo = browser->gitRepoRoot.get();
  const auto& worktree = browser->gitWorktreeRoot.get();
  if (repo) places.push_back({"repo", *repo, displayName(*repo), "arrow.triangle.branch"});
  if (worktree && worktree != repo) places.push_back({"repo", *worktree, displayName(*worktree), "arrow.triangle.merge"});
  return places;
}

std::vector<DirectoryPickerModel::Place> DirectoryPickerModel::places() const {
  auto all = recentPlaces();
  for (auto& p : repositoryPlaces()) all.push_back(std::move(p));
  for (auto& p : locationPlaces()) all.push_back(std::move(p));
  return all;
}

std::string DirectoryPickerModel::placeToolTip(const Place& place) const {
  if (place.section == "recent") return displayed(place.path);
  if (place.section == "repo") {
    return (place.symbol == "arrow.triangle.merge" ? "Main worktree: " : "Repository root: ") + displayed(place.path);
  }
  return place.path;
}

std::string DirectoryPickerModel::targetPath() const {
  const auto& chosen = selection.get();
  if (chosen) {
    for (const auto& entry : browser->entries.get()) {
      if (entry.name == *chosen) return browser->childPath(entry.name);
    }
  }
  return browser->currentPath.get();
}

bool DirectoryPickerModel::isEditingPath() const {
  return pathFocused.get() && pathText.get() != displayed(browser->currentPath.get());
}

bool DirectoryPickerModel::showsLatestCommit() const {
  const auto& entries = browser->entries.get();
  return std::any_of(entries.begin(), entries.end(), [](const DirectoryEntry& e) { return e.gitHeadSubject.has_value(); });
}

DirectoryPickerModel::Status DirectoryPickerModel::status() const {
  if (const auto& error = pathError.get()) return {Status::notice, *error};
  if (const auto& notice = browser->fallbackNotice.get()) return {Status::notice, *notice};
  const std::string target = targetPath();
  if (!target.empty()) return {Status::chosen, displayed(target)};
  return {};
}

QCoro::Task<void> DirectoryPickerModel::navigate(std::string destination) {
  const std::string previous = browser->currentPath.peek();
  const auto outcome = co_await tasks_.guard(browser->load(destination, true));
  if (outcome.kind == DirectoryBrowser::Outcome::loaded) browser->recordBack(previous);
  syncToCurrentFolder();
}

QCoro::Task<void> DirectoryPickerModel::goToEnclosingFolder() {
  const std::string up = browser->parent.peek();
  if (up.empty()) co_return;
  co_await navigate(up);
}

QCoro::Task<void> DirectoryPickerModel::openChild(std::string name) {
  co_await navigate(browser->childPath(name));
}

QCoro::Task<bool> DirectoryPickerModel::submitPath() {
  const std::string typed = pathText.peek();
  const auto resolved = TypedDirectoryPath::resolve(typed, browser->currentPath.peek(), browser->homeDir.peek());
  if (!resolved) {
    pathText.set(displayed(browser->currentPath.peek()));
    co_return false;
  }
  const std::string previous = browser->currentPath.peek();
  const auto outcome = co_await tasks_.guard(browser->load(*resolved, false));
  if (outcome.kind == DirectoryBrowser::Outcome::failed) {
    pathError.set("Can't open " + pickerTrimSpaces(typed) + ": " + outcome.message);
    co_return false;
  }
  if (outcome.kind == DirectoryBrowser::Outcome::loaded) browser->recordBack(previous);
  syncToCurrentFolder();
  pathText.set(displayed(browser->currentPath.peek()));
  selection.set(std::nullopt);
  if (focusTable) focusTable();
  co_return true;
}

QCoro::Task<void> DirectoryPickerModel::choose() {
  if (isEditingPath()) {
    const bool listed = co_await submitPath();
    if (!listed) co_return;
  }
  const std::string target = targetPath();
  if (!target.empty() && onChoose) onChoose(target);
}

void DirectoryPickerModel::chooseChild(const std::string& name) {
  if (onChoose) onChoose(browser->childPath(name));
}

QCoro::Task<void> DirectoryPickerModel::followSidebarSelection(std::optional<std::string> id) {
  sidebarSelection.set(id);
  if (!id) co_return;
  for (const auto& place : places()) {
    if (place.id() != *id) continue;
    if (place.path != browser->currentPath.peek()) co_await navigate(place.path);
    co_return;
  }
}

void DirectoryPickerModel::syncToCurrentFolder() {
  const std::string current = browser->currentPath.peek();
  if (current == lastSynced_) return;
  lastSynced_ = current;
  pathText.set(displayed(current));
  pathError.set(std::nullopt);
  selection.set(std::nullopt);
  if (focusTable) focusTable();
  std::optional<std::string> id;
  for (const auto& place : places()) {
    if (place.path == current) {
      id = place.id();
      break;
    }
  }
  sidebarSelection.set(id);
}

void DirectoryPickerModel::pathFocusChanged(bool focused) {
  pathFocused.set(focused);
  if (!focused) pathText.set(displayed(browser->currentPath.peek()));
}

}  // namespace orvek
