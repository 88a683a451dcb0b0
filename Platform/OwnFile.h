#pragma once

// A file this program wrote into one of its folders, opened for reading so that nothing planted under its name is
// read instead: a symbolic link in its place is not followed (O_NOFOLLOW), and what was opened must be a regular
// file of this user, as fstat reports it for the open descriptor, so nothing can be swapped in between the check and
// the reads. A FIFO or device under the name does not hold up the open. A caller that sends or copies the bytes out
// also refuses a file with another name (a hard link): every file this program writes has one name only, and a hard
// link planted in its place would hand out the content of another of this user's files.
//
//   platform::OwnFile file(folder / name);
//   if (file.refused()) log(name + " " + file.problemText() + ": not read");
//   if (!file) return;
//   ::read(file.descriptor(), ...);
//
//   platform::OwnFile body(path, platform::OwnFile::Names::one);          // also refused: a hard link
//   std::optional<std::string> bytes = platform::readOwnFile(path, 1 << 20);  // none: missing, refused, too long
//
// Only the last component of the path is guarded; the folders above it are the program's own (Paths.h).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace platform {

class OwnFile {
 public:
  enum class Problem {
    none,
    missing,     // nothing by that name (or a folder on the way is missing)
    link,        // a symbolic link
    notRegular,  // a folder, FIFO, socket or device
    otherUser,   // a regular file of another user
    hardLinked,  // a regular file with another name too (only refused with Names::one)
    unreadable,  // it could not be opened or inspected (error() tells why)
  };

  // Names::one also refuses a file that has another name (a hard link to it elsewhere).
  enum class Names { any, one };

  explicit OwnFile(const std::filesystem::path& path, Names names = Names::any);
  ~OwnFile();
  OwnFile(OwnFile&& other) noexcept;
  OwnFile& operator=(OwnFile&& other) noexcept;
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  // Open: a regular file of this user.
  explicit operator bool() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // Hands the open descriptor to the caller, who closes it; -1 when none is open.
  int release();

  Problem problem() const { return problem_; }
  // Something other than this user's regular file lies under the name: a link, a file of another user, a FIFO...
  // It was not read, and a caller treats it as planted, not as a file it wrote.
  bool refused() const {
    return problem_ == Problem::link || problem_ == Problem::notRegular || problem_ == Problem::otherUser ||
           problem_ == Problem::hardLinked;
  }
  // The errno of an open or fstat that failed (unreadable, missing); 0 otherwise.
  int error() const { return error_; }
  // "is a symbolic link", "is not a regular file", "belongs to another user", "has another name (a hard link)",
  // "does not exist", "cannot be opened: <reason>"; empty when the file is open.
  std::string problemText() const;

  // Of the open file, as fstat gave them.
  std::uint64_t size() const { return size_; }
  std::uint32_t mode() const { return mode_; }

  // The rest of the file from the current offset; none when a read fails or it holds more than `maxBytes`.
  std::optional<std::string> readAll(std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

 private:
  int fd_ = -1;
  Problem problem_ = Problem::none;
  int error_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t mode_ = 0;
};

// The whole of a file this program wrote: none when it is missing, refused (see OwnFile), unreadable, or longer
// than `maxBytes`.
std::optional<std::string> readOwnFile(const std::filesystem::path& path,
                                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                                       OwnFile::Names names = OwnFile::Names::any);

}  // namespace platform
