// line_diff_tool OLD NEW: prints the line changes between two files, one line per token with "-", "+" or " ".

#include "TolverDiffs/TextDiff.h"

#include <cstdio>
#include <string>

namespace {
bool readFile(const char* path, std::string& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // One read of the whole file when its size is known, as a diff tool that maps its inputs would.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0) out.reserve(static_cast<std::size_t>(size));
    std::rewind(f);
  }
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OLD NEW\n", argv[0]);
    return 2;
  }
  std::string oldText, newText;
  if (!readFile(argv[1], oldText) || !readFile(argv[2], newText)) {
    std::fprintf(stderr, "cannot read input\n");
    return 2;
  }
  auto changes = TolverDiffs::lineDiff(oldText, newText);
  std::string out;
  out.reserve(oldText.size() + newText.size());
  bool differ = false;
  for (const auto& c : changes) {
    const char prefix = c.added ? '+' : c.removed ? '-' : ' ';
    differ = differ || c.added || c.removed;
    std::size_t start = 0;
    while (start < c.value.size()) {
      std::size_t nl = c.value.find('\n', start);
      std::size_t end = nl == std::string::npos ? c.value.size() : nl + 1;
      out.push_back(prefix);
      out.append(c.value, start, end - start);
      start = end;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return differ ? 1 : 0;
}
