// A temporary folder for one test: created empty on construction, removed with everything in it on destruction.
//
//   testsupport::TempDir dir;
//   auto path = dir.writeFile("upload.bin", bytes);   // creates parent folders as needed
//   EXPECT_EQ(dir.readFile("out.txt"), "expected");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder, without a trailing slash.
  const std::string& path() const { return path_; }
  // Absolute path of a file or folder inside it (relative names only).
  std::string filePath(std::string_view relative) const;
  // Writes the bytes to the file (replacing it) and returns its absolute path.
  std::string writeFile(std::string_view relative, std::string_view bytes) const;
  // The whole content of the file, or nothing when it cannot be read.
  std::optional<std::string> readFile(std::string_view relative) const;
  bool exists(std::string_view relative) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

}  // namespace testsupport
