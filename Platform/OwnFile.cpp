/*
 * Opens a path without following a symbolic link in its last component, checks the open
 * descriptor, and then keeps it or closes it and records why. The constructor decides once.
 * Afterwards a descriptor of -1 means there is nothing to read, whether the open failed, the file
 * was refused, or the descriptor was released or moved away; readAll and the destructor test only
 * that.
 */
#include "Platform/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

OwnFile::OwnFile(const std::filesystem::path& path, Names names) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing for a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error_ = errno;
    // With O_NOFOLLOW a link as last component fails with ELOOP; a loop among the folders above
    // gives the same code and counts as a link too.
    problem_ = error_ == ELOOP                          ? Problem::link
               : error_ == ENOENT || error_ == ENOTDIR ? Problem::missing
                                                       : Problem::unreadable;
    return;
  }
  struct stat info {};
  // The first failing check names the problem, so another user's folder is notRegular, not
  // otherUser.
  if (::fstat(fd, &info) != 0) {
    error_ = errno;
    problem_ = Problem::unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    problem_ = Problem::notRegular;
  } else if (info.st_uid != ::geteuid()) {
    problem_ = Problem::otherUser;
  } else if (names == Names::one && info.st_nlink > 1) {
    problem_ = Problem::hardLinked;
  }
  if (problem_ != Problem::none) {
    ::close(fd);
    return;
  }
  // Reads of a regular file never return EAGAIN; the flag is dropped all the same, for callers that hand the
  // descriptor on.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  mode_ = static_cast<std::uint32_t>(info.st_mode);
}

OwnFile::~OwnFile() {
  if (fd_ >= 0) ::close(fd_);
}

OwnFile::OwnFile(OwnFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      problem_(other.problem_),
      error_(other.error_),
      size_(other.size_),
      mode_(other.mode_) {}

OwnFile& OwnFile::operator=(OwnFile&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    problem_ = other.problem_;
    error_ = other.error_;
    size_ = other.size_;
    mode_ = other.mode_;
  }
  return *this;
}

int OwnFile::release() { return std::exchange(fd_, -1); }

std::string OwnFile::problemText() const {
  switch (problem_) {
    case Problem::none: return {};
    case Problem::missing: return "does not exist";
    case Problem::link: return "is a symbolic link";
    case Problem::notRegular: return "is not a regular file";
    case Problem::otherUser: return "belongs to another user";
    case Problem::hardLinked: return "has another name (a hard link)";
    case Problem::unreadable: break;
  }
  return "cannot be opened: " + std::generic_category().message(error_);
}

std::optional<std::string> OwnFile::readAll(std::size_t maxBytes) {
  if (fd_ < 0) return std::nullopt;
  std::string bytes;
  // The size fstat gave, and one byte more to see the end (or that the file grew past the limit meanwhile).
  const std::size_t expected = size_ < maxBytes ? static_cast<std::size_t>(size_) : maxBytes;
  // The buffer exceeds the expected size, so a 100000-byte file gets 100001 bytes and the last
  // read returns 0 without growing it.
  bytes.resize(expected < 65536 ? 65536 : expected + 1);
  std::size_t used = 0;
  for (;;) {
    // A full buffer means the file outgrew fstat's size or passes the limit; only the first case
    // reads on.
    if (used == bytes.size()) {
      if (used > maxBytes) return std::nullopt;
      bytes.resize(bytes.size() * 2);
    }
    const auto n = ::read(fd_, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Needed for short files: with maxBytes 10, a 100-byte file fits the 65536-byte buffer and is
  // refused only here.
  if (used > maxBytes) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

std::optional<std::string> readOwnFile(const std::filesystem::path& path, std::size_t maxBytes, OwnFile::Names names) {
  OwnFile file(path, names);
  return file.readAll(maxBytes);
}

}  // namespace platform
