#include "AppCore/Git/DiffViewerPreferences.h"

#include "Platform/AsyncSemaphore.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace TolverDiffLayouts {

std::string_view rawValue(TolverDiffLayout layout) {
  return layout == TolverDiffLayout::unified ? "unified" : "split";
}

std::optional<TolverDiffLayout> fromRawValue(std::string_view text) {
  if (text == "unified") return TolverDiffLayout::unified;
  if (text == "split") return TolverDiffLayout::split;
  return std::nullopt;
}

TolverDiffLayout stored(const platform::UserDefaults& store) {
  auto text = store.stringForKey(storageKey);
  if (!text) return TolverDiffLayout::split;
  return fromRawValue(*text).value_or(TolverDiffLayout::split);
}

bool splitFits(double width) { return width == 0 || width >= minimumSplitWidth; }

TolverDiffLayout resolved(TolverDiffLayout layout, double width) {
  if (layout == TolverDiffLayout::split && splitFits(width)) return TolverDiffLayout::split;
  return TolverDiffLayout::unified;
}

}  // namespace TolverDiffLayouts

namespace DiffViewedOption {

bool isEnabled(const platform::UserDefaults& store) { return store.boolForKey(storageKey); }

}  // namespace DiffViewedOption

GitIgnorePatternError::GitIgnorePatternError()
    : std::runtime_error("This name can't be added to .gitignore: it contains a line break or another control "
                         "character.") {}

namespace GitIgnoreOptions {

std::vector<Option> options(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view extension;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) extension = name.substr(dot + 1);

  const std::string dir(directory);
  const std::string ext(extension);
  std::vector<Option> out;
  out.push_back({"Ignore This File", "/" + escape(path)});
  if (!ext.empty()) out.push_back({"Ignore All ." + ext + " Files", "*." + escape(ext)});
  if (!ext.empty() && !dir.empty()) {
    out.push_back({"Ignore All ." + ext + " Files in /" + dir, "/" + escape(dir) + "/**/*." + escape(ext)});
  }
  if (!dir.empty()) out.push_back({"Ignore /" + dir, "/" + escape(dir) + "/"});
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') out += '\\';
    out += c;
  }
  if (!out.empty() && out.back() == ' ') {
    out.pop_back();
    out += "\\ ";
  }
  return out;
}

bool isWritable(std::string_view pattern) {
  for (unsigned char c : pattern) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string appending(std::string_view pattern, std::string_view text) {
  if (!isWritable(pattern)) throw GitIgnorePatternError();
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == pattern) return std::string(text);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += pattern;
  out += '\n';
  return out;
}

}  // namespace GitIgnoreOptions

GitIgnoreWriter::GitIgnoreWriter() = default;
GitIgnoreWriter::~GitIgnoreWriter() = default;

GitIgnoreWriter& GitIgnoreWriter::shared() {
  static auto* writer = new GitIgnoreWriter();
  return *writer;
}

std::shared_ptr<platform::AsyncSemaphore> GitIgnoreWriter::lockFor(const std::string& repository) {
  std::lock_guard guard(mutex_);
  auto& lock = locks_[repository];
  if (!lock) lock = std::make_shared<platform::AsyncSemaphore>(1);
  return lock;
}

QCoro::Task<bool> GitIgnoreWriter::append(std::string repository, std::string pattern, Read read, Write write) {
  if (!GitIgnoreOptions::isWritable(pattern)) throw GitIgnorePatternError();
  auto lock = lockFor(repository);
  co_await lock->acquire();
  struct Release {
    platform::AsyncSemaphore& semaphore;
    ~Release() { semaphore.release(); }
  } release{*lock};
  auto current = co_await read();
  const std::string before = current.value_or(std::string());
  std::string after = GitIgnoreOptions::appending(pattern, before);
  if (current && after == before) co_return false;
  co_await write(std::move(after));
  co_return true;
}

}  // namespace orvek
