#pragma once

// What someone else could leave in a folder of the app under the name of a file the app wrote: a symbolic link to a
// file elsewhere, a FIFO, a file of another user, a hard link to another file of this user. The tests of every reader of such files plant these and check that
// nothing of them is read.
//
//   testsupport::plantLink(folder / "s1.file-1.staged", secret);   // replaces whatever lies there
//   if (!testsupport::plantForeignFile(folder / "queue.json", "[]")) GTEST_SKIP() << "needs root";

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace testsupport {

enum class Planted { link, fifo, foreignFile, hardLink };

// The uid of the foreign files: "nobody" on Linux.
inline constexpr uid_t kForeignUid = 65534;

inline void clearPlace(const std::filesystem::path& at) {
  std::error_code ignored;
  std::filesystem::remove(at, ignored);
}

inline bool plantLink(const std::filesystem::path& at, const std::filesystem::path& target) {
  clearPlace(at);
  std::error_code ec;
  std::filesystem::create_symlink(target, at, ec);
  return !ec;
}

// A second name for `target` (a file of this user on the same file system).
inline bool plantHardLink(const std::filesystem::path& at, const std::filesystem::path& target) {
  clearPlace(at);
  std::error_code ec;
  std::filesystem::create_hard_link(target, at, ec);
  return !ec;
}

inline bool plantFifo(const std::filesystem::path& at) {
  clearPlace(at);
  return ::mkfifo(at.c_str(), 0600) == 0;
}

// A regular file with `bytes` that belongs to another user; false (nothing planted) when this process may not give
// a file away, as only root may.
inline bool plantForeignFile(const std::filesystem::path& at, std::string_view bytes) {
  clearPlace(at);
  std::ofstream(at, std::ios::binary) << bytes;
  if (::chown(at.c_str(), kForeignUid, kForeignUid) == 0) return true;
  clearPlace(at);
  return false;
}

// Plants one of the kinds; a link or hard link points at `linkTarget` and a foreign file holds `bytes`. False when it could not.
inline bool plant(Planted kind, const std::filesystem::path& at, const std::filesystem::path& linkTarget,
                  std::string_view bytes) {
  switch (kind) {
    case Planted::link: return plantLink(at, linkTarget);
    case Planted::fifo: return plantFifo(at);
    case Planted::foreignFile: return plantForeignFile(at, bytes);
    case Planted::hardLink: return plantHardLink(at, linkTarget);
  }
  return false;
}

inline const char* plantedName(Planted kind) {
  switch (kind) {
    case Planted::link: return "a symbolic link";
    case Planted::fifo: return "a FIFO";
    case Planted::foreignFile: return "another user's file";
    case Planted::hardLink: return "a hard link";
  }
  return "?";
}

}  // namespace testsupport
