#pragma once

// Real text for the benchmarks, as the set-up leaves it on the machine: the Markdown documents that packages
// installed by scripts/install-deps.sh ship under /usr/share/doc (Node.js's API and project documents, espeak-ng,
// Google Benchmark, OpenSSL, git; Debian keeps many of them gzip-compressed), and the C and C++ headers under
// /usr/include. Files are read in path order, so every run reads the same corpus. Header-only: a benchmark that
// uses it links zlib (ZLIB::ZLIB).

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvek::bench {

// The packages whose documents make the Markdown corpus; each is one scripts/install-deps.sh installs.
inline const std::vector<std::string>& markdownPackages() {
  static const std::vector<std::string> packages = {"nodejs", "espeak-ng", "libbenchmark-dev", "openssl", "git"};
  return packages;
}

// A file's bytes, unpacked when its name ends in ".gz"; empty when it cannot be read.
inline std::string readCorpusFile(const std::filesystem::path& path) {
  if (path.extension() == ".gz") {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buffer[1 << 16];
    int n = 0;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::filesystem::path> sortedFiles(const std::filesystem::path& root, bool (*wanted)(const std::filesystem::path&)) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && wanted(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every Markdown document of the corpus packages, in path order ("name.md" or "name.md.gz").
inline const std::vector<std::string>& markdownDocuments() {
  static const std::vector<std::string> documents = [] {
    std::vector<std::string> out;
    std::size_t bytes = 0;
    for (const auto& package : markdownPackages()) {
      for (const auto& path : sortedFiles("/usr/share/doc/" + package, [](const std::filesystem::path& p) {
             const std::string name = p.filename().string();
             auto endsWith = [&](const char* suffix) {
               const std::string s = suffix;
               return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
             };
             return endsWith(".md") || endsWith(".md.gz");
           })) {
        std::string text = readCorpusFile(path);
        if (text.empty()) continue;
        bytes += text.size();
        out.push_back(std::move(text));
      }
    }
    std::fprintf(stderr, "Markdown corpus: %zu documents from /usr/share/doc, %.2f MB\n", out.size(),
                 static_cast<double>(bytes) / 1e6);
    return out;
  }();
  return documents;
}

// The corpus documents joined (each followed by a blank line) until the text holds at least `bytes` bytes; cut
// there at a line end. Empty when the corpus is missing.
inline std::string markdownText(std::size_t bytes) {
  std::string out;
  for (const auto& d : markdownDocuments()) {
    out += d;
    out += "\n\n";
    if (out.size() >= bytes) break;
  }
  if (out.size() > bytes) {
    const auto cut = out.rfind('\n', bytes);
    out.resize(cut == std::string::npos ? bytes : cut + 1);
  }
  return out;
}

}  // namespace orvek::bench
