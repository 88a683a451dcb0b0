/*
 * Works out where the app's folders lie, creates them owner-only, and replaces files in one step.
 * The base comes from the override root when one is set, otherwise from the environment; `folder`
 * then creates the app's folder there or falls back to one below temporary(). The override is
 * shared state behind one mutex and is copied out on each call, so changing it affects later
 * calls, not paths already handed out.
 */
#include "Platform/Paths.h"

#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace platform::Paths {
namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to shared state, so callers hold mutex() for as long as they use it.
std::optional<fs::path>& rootOverride() {
  static std::optional<fs::path> root;
  return root;
}

// Copies the override and unlocks before any path is built. The mutex is not recursive, so it must
// not be held when calling this or temporary(), which comes back here.
std::optional<fs::path> currentRoot() {
  std::lock_guard lock(mutex());
  return rootOverride();
}

const Logger& logger() {
  static const Logger log("paths");
  return log;
}

// The key decides what counts as a repeat, not the message. The lock ends before logging, so a
// slow log call does not hold up other threads.
void warnOnce(const std::string& key, const std::string& message) {
  static std::mutex m;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(m);
    if (!warned.insert(key).second) return;
  }
  logger().warning(message);
}

// An empty HOME counts as unset; the password entry of the real user comes next, then the
// temporary folder.
fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::temp_directory_path();
}

fs::path xdgDirectory(const char* variable, const char* fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value && *value) {
    fs::path p(value);
    if (p.is_absolute()) return p;  // relative values are invalid and ignored
  }
  return homeDirectory() / fallbackUnderHome;
}

fs::path systemTemporaryBase() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);  // honours TMPDIR
  if (ec || base.empty()) base = "/tmp";
  return base;
}

// A folder that only this user can reach: refuses one that another user made, or a symbolic link.
bool isPrivateDirectory(const fs::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  // Since lstat does not follow links, a symbolic link fails S_ISDIR. The mask finds any group or
  // other bit: 0750 & 077 leaves 050 and is refused, 0700 leaves 0.
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

fs::path privateTemporaryDirectory() {
  static std::mutex m;
  static std::optional<fs::path> madeByThisProcess;
  const fs::path base = systemTemporaryBase();
  // The name is the same in each process of this user, so they share the folder; the mkdtemp one
  // below has a random suffix and must be remembered to be reused.
  const fs::path preferred = base / (BundleInfo::identifier() + "-" + std::to_string(getuid()));
  (void)mkdir(preferred.c_str(), 0700);  // an existing folder is checked below
  if (isPrivateDirectory(preferred)) return preferred;
  std::lock_guard lock(m);
  // Checked again on each call, because the folder may have been removed or opened to others
  // since; a new one is then made.
  if (madeByThisProcess && isPrivateDirectory(*madeByThisProcess)) return *madeByThisProcess;
  std::string pattern = (base / (BundleInfo::identifier() + "-XXXXXX")).string();
  if (mkdtemp(pattern.data())) {
    warnOnce("tmp", "temporary folder " + preferred.string() + " is not private to this user; using " + pattern);
    madeByThisProcess = fs::path(pattern);
    return *madeByThisProcess;
  }
  warnOnce("tmp-none", "no private temporary folder could be made under " + base.string());
  return base;
}

// The folder, created; or a stand-in under the temporary folder when it cannot be made.
fs::path folder(const fs::path& wanted, std::string_view kind) {
  if (ensureDirectory(wanted)) {
    // The app's own folder, made open to others by an earlier run under a loose umask, is closed again.
    struct stat st {};
    // With lstat, a folder reached through a symbolic link keeps its mode, as chmod would act on
    // the link's target.
    if (lstat(wanted.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) != 0) {
      (void)chmod(wanted.c_str(), 0700);
    }
    return wanted;
  }
  // temporary() does not go through this function, so a failure here cannot recurse.
  fs::path fallback = temporary() / "fallback" / std::string(kind);
  ensureDirectory(fallback);
  // Said once for each folder that cannot be made (not once for each time it is asked for).
  warnOnce(std::string(kind) + ":" + wanted.string(), "cannot create the " + std::string(kind) + " folder " + wanted.string() + "; using " +
                                  fallback.string());
  return fallback;
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::error_code writeFileAtomically(const fs::path& path, std::string_view bytes, bool durable) {
  // The new file lies in the same folder because rename cannot cross file systems. mkstemp fills
  // in the X's and creates it with mode 0600, which `path` has afterwards whatever the old file's
  // mode was.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return {errno, std::generic_category()};
  // Takes the error number by value, before unlink can overwrite errno.
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    return std::error_code(error, std::generic_category());
  };
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each round continues at `written`. A return of 0
  // becomes EIO, since retrying it could loop forever.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (durable && ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  // close can still report a delayed write error, so the old file is replaced only after it
  // succeeds.
  if (::close(fd) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

bool ensureDirectory(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // One level at a time, each made owner-only from the start: the umask can only take bits away from 0700, so
  // under any umask nobody else can enter a folder the app made.
  fs::path made;
  for (const auto& part : dir) {
    made /= part;
    // "/a/b" splits into "/", "a" and "b": the root is skipped, then "/a" and "/a/b" are made. A
    // trailing slash yields an empty part, skipped too.
    if (part.empty() || made == made.root_path()) continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is accepted above because another process may have made the folder first, but a plain
  // file gives it as well, hence this last look.
  return fs::is_directory(dir, ec);
}

fs::path dataHome() {
  if (auto root = currentRoot()) return *root / "data";
  return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

fs::path configHome() {
  if (auto root = currentRoot()) return *root / "config";
  return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

fs::path cacheHome() {
  if (auto root = currentRoot()) return *root / "cache";
  return xdgDirectory("XDG_CACHE_HOME", ".cache");
}

fs::path applicationSupport() { return folder(dataHome() / BundleInfo::identifier(), "application-support"); }

// The identifier is joined to the data folder as it is, so "../x" would lead outside it and an
// empty one would name the data folder itself.
fs::path appGroupContainer(std::string_view groupIdentifier) {
  if (groupIdentifier.empty() || groupIdentifier == "." || groupIdentifier == ".." ||
      groupIdentifier.find('/') != std::string_view::npos || groupIdentifier.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("invalid app group identifier: " + std::string(groupIdentifier));
  }
  return folder(dataHome() / std::string(groupIdentifier), "app-group");
}

fs::path caches() { return folder(cacheHome() / BundleInfo::identifier(), "caches"); }

fs::path preferences() { return folder(configHome() / BundleInfo::identifier(), "preferences"); }

fs::path temporary() {
  if (auto root = currentRoot()) {
    fs::path tmp = *root / "tmp";
    ensureDirectory(tmp);
    return tmp;
  }
  return privateTemporaryDirectory();
}

// Reading the old value and storing the new one happen under one lock, so the result is exactly
// what this call replaced and can be put back later.
std::optional<fs::path> setRootOverride(std::optional<fs::path> root) {
  std::lock_guard lock(mutex());
  auto previous = rootOverride();
  rootOverride() = std::move(root);
  return previous;
}

}  // namespace platform::Paths
