// patch_numstat_tool FILE: reads a file of patches, parses them and prints each file's numstat line as
// `git apply --numstat` does: added and removed lines ("-" and "-" for a binary file, which for ours includes a pure
// rename that the mail's diffstat shows as binary), a tab, the file's name.

#include "TolverDiffs/PatchParser.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  // The file is mapped, as a patch tool that reads its input in one piece would.
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (map == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string_view text(static_cast<const char*>(map), map ? size : 0);
  std::string out;
  // The parsed patches live until the process ends, which hands their memory back whole (as a compiler's driver
  // leaves its syntax trees to the exit).
  const auto& patches = *new std::vector<TolverDiffs::ParsedPatch>(TolverDiffs::parsePatchFiles(text, std::nullopt, false));
  {
    for (const auto& p : patches) {
      for (const auto& f : p.files) {
        if (f.isBinary) {
          out += "-\t-\t";
        } else {
          long added = 0, removed = 0;
          for (const auto& h : f.hunks) {
            added += static_cast<long>(h.additionLines);
            removed += static_cast<long>(h.deletionLines);
          }
          out += std::to_string(added) + "\t" + std::to_string(removed) + "\t";
        }
        out += f.name;
        out += '\n';
      }
    }
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
