#pragma once

// Settings of the diff viewer that other parts of the app read too (the row layout and the show-viewed option),
// and the .gitignore lines offered for a file that the working changes add.

#include <QCoroTask>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AsyncSemaphore;
class UserDefaults;
}  // namespace platform

namespace orvek {

enum class TolverDiffLayout { unified, split };

namespace TolverDiffLayouts {

inline constexpr const char* storageKey = "TolverDiffViewer.layout";
inline constexpr double minimumSplitWidth = 480.0;
inline constexpr std::array<TolverDiffLayout, 2> allCases = {TolverDiffLayout::unified, TolverDiffLayout::split};

// "unified" or "split".
std::string_view rawValue(TolverDiffLayout layout);
// Exactly "unified" or "split"; any other text gives nothing.
std::optional<TolverDiffLayout> fromRawValue(std::string_view text);
// The stored choice, split when nothing usable is stored.
TolverDiffLayout stored(const platform::UserDefaults& store);
// Split rows stay split while the width is unmeasured (0) or at least minimumSplitWidth; otherwise unified.
TolverDiffLayout resolved(TolverDiffLayout layout, double width);
// Whether split rows fit a diff of this width (the same test).
bool splitFits(double width);

}  // namespace TolverDiffLayouts

namespace DiffViewedOption {

inline constexpr const char* storageKey = "TolverDiffViewer.showViewed";
// Read from the store each time; off when absent.
bool isEnabled(const platform::UserDefaults& store);

}  // namespace DiffViewedOption

// A .gitignore line that cannot be written: a line feed would end it early and the rest would become a second
// pattern, and git has no escape for line breaks or other control characters in a pattern.
class GitIgnorePatternError : public std::runtime_error {
 public:
  GitIgnorePatternError();
};

namespace GitIgnoreOptions {

struct Option {
  std::string label;
  std::string pattern;  // without its line break
  friend bool operator==(const Option&, const Option&) = default;
};

// The file itself, then by extension, by extension inside the file's folder, and the folder; never empty.
std::vector<Option> options(std::string_view path);
// "\" before every "\", "*", "?" and "["; a final space written "\ ".
std::string escape(std::string_view text);
// Whether a pattern can be written as one .gitignore line (it holds no control character).
bool isWritable(std::string_view pattern);
// The file's new text: the pattern on a line of its own after the current text (a line break added first when the
// text does not end with one). Text that already holds the pattern as a line comes back unchanged. Throws
// GitIgnorePatternError for a pattern that is not writable.
std::string appending(std::string_view pattern, std::string_view text);

}  // namespace GitIgnoreOptions

// Appends patterns to .gitignore files one repository at a time: each append reads the file, adds the line and
// writes the file back while no other append of the same repository runs, so two quick choices never write over
// each other.
class GitIgnoreWriter {
 public:
  // The file's text, or nothing when it does not exist.
  using Read = std::function<QCoro::Task<std::optional<std::string>>()>;
  using Write = std::function<QCoro::Task<void>(std::string)>;

  GitIgnoreWriter();
  ~GitIgnoreWriter();
  GitIgnoreWriter(const GitIgnoreWriter&) = delete;
  GitIgnoreWriter& operator=(const GitIgnoreWriter&) = delete;

  // One writer for the app.
  static GitIgnoreWriter& shared();

  // Appends the pattern to the file of `repository` (any text naming one repository, such as the agent URL and the
  // git root). True when the file was written; false when it already held the pattern. Throws
  // GitIgnorePatternError before reading for a pattern that is not writable, and passes read and write failures on.
  QCoro::Task<bool> append(std::string repository, std::string pattern, Read read, Write write);

 private:
  std::shared_ptr<platform::AsyncSemaphore> lockFor(const std::string& repository);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<platform::AsyncSemaphore>> locks_;
};

}  // namespace orvek
