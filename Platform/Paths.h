#pragma once

// The app's folders under the XDG base directories.
//
//   applicationSupport()        $XDG_DATA_HOME/dev.orvek.app            (per-account caches, recordings, ...)
//   appGroupContainer(group)    $XDG_DATA_HOME/<group>                  (shared with companion processes)
//   caches()                    $XDG_CACHE_HOME/dev.orvek.app
//   preferences()               $XDG_CONFIG_HOME/dev.orvek.app          (user-defaults suites)
//   temporary()                 $TMPDIR/dev.orvek.app-<uid>             (private to the user, mode 0700)
//
// XDG variables that are unset, empty or relative fall back to ~/.local/share, ~/.config and ~/.cache.
// Every folder is created on demand, owner-only (0700); one of these that an earlier run left open to others is
// closed. When one cannot be created, a folder under the temporary directory stands in
// and a warning is logged once; a missing folder never stops the program.
//
// Tests point every folder at one root with `ScopedPathsRoot` (root/data, root/config, root/cache, root/tmp).

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::Paths {

std::filesystem::path dataHome();
std::filesystem::path configHome();
std::filesystem::path cacheHome();

std::filesystem::path applicationSupport();
// `groupIdentifier` must be one plain path component; anything else throws std::invalid_argument.
std::filesystem::path appGroupContainer(std::string_view groupIdentifier);
std::filesystem::path caches();
std::filesystem::path preferences();
std::filesystem::path temporary();

// Creates the folder and its missing parents, each with mode 0700 whatever the umask; existing folders are left as
// they are. Returns false (and leaves no partial state worth undoing) on failure.
bool ensureDirectory(const std::filesystem::path& dir);

// True when `name` names one entry inside a folder: not empty, not "." or "..", without "/" or NUL. Names that come
// from files or peers are checked with it before they become paths.
bool isPlainFileName(std::string_view name);

// Replaces `path` with `bytes` through a new file beside it (".<name>.XXXXXX") and a rename, so a reader sees the
// old or the new file whole; `durable` also forces the data to disk before the rename. The error of the step that
// failed, with nothing left behind; none on success.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool durable);

// Points every folder under `root` (nullopt restores the XDG folders). Returns the previous override.
std::optional<std::filesystem::path> setRootOverride(std::optional<std::filesystem::path> root);

}  // namespace platform::Paths

namespace platform {

class ScopedPathsRoot {
 public:
  explicit ScopedPathsRoot(std::filesystem::path root) : previous_(Paths::setRootOverride(std::move(root))) {}
  ~ScopedPathsRoot() { Paths::setRootOverride(previous_); }
  ScopedPathsRoot(const ScopedPathsRoot&) = delete;
  ScopedPathsRoot& operator=(const ScopedPathsRoot&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

}  // namespace platform
