#pragma once

// Real text for the benchmarks, as the set-up leaves it on the machine: the Markdown documents that packages
// installed by scripts/install-deps.sh ship under /usr/share/doc (Node.js's API and project documents, espeak-ng,
// Google Benchmark, OpenSSL, git; Debian keeps many of them gzip-compressed), the README files of the Node.js
// packages the set-up installs, and the C and C++ headers under /usr/include. Files are read in path order, so every
// run reads the same corpus. Header-only: a benchmark that
// uses it links zlib (ZLIB::ZLIB).

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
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

// The files of the Markdown corpus: every Markdown document of the corpus packages, in path order ("name.md" or
// "name.md.gz").
inline std::vector<std::filesystem::path> markdownDocumentPaths() {
  std::vector<std::filesystem::path> out;
  for (const auto& package : markdownPackages()) {
    for (auto& path : sortedFiles("/usr/share/doc/" + package, [](const std::filesystem::path& p) {
           const std::string name = p.filename().string();
           auto endsWith = [&](const char* suffix) {
             const std::string s = suffix;
             return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
           };
           return endsWith(".md") || endsWith(".md.gz");
         })) {
      out.push_back(std::move(path));
    }
  }
  return out;
}

// The text of each of those files that is not empty.
inline const std::vector<std::string>& markdownDocuments() {
  static const std::vector<std::string> documents = [] {
    std::vector<std::string> out;
    std::size_t bytes = 0;
    for (const auto& path : markdownDocumentPaths()) {
      std::string text = readCorpusFile(path);
      if (text.empty()) continue;
      bytes += text.size();
      out.push_back(std::move(text));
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

// The README files of the Node.js packages on the machine: those the set-up's npm ships under /usr/lib/node_modules
// and those the set-up installs into the checkout's node_modules folders (`sourceRoot`: the checkout; empty: none),
// in path order.
inline const std::vector<std::string>& packageReadmes(const std::string& sourceRoot = {}) {
  static const std::vector<std::string> readmes = [sourceRoot] {
    std::vector<std::filesystem::path> roots = {"/usr/lib/node_modules"};
    if (!sourceRoot.empty()) {
      for (const char* under : {"App/Resources/node_modules", "App/Markdown/tests/resources/node_modules",
                                "TolverDiffsHighlight/resources/node_modules"}) {
        roots.push_back(std::filesystem::path(sourceRoot) / under);
      }
    }
    std::vector<std::string> out;
    for (const auto& root : roots) {
      for (const auto& path : sortedFiles(root, [](const std::filesystem::path& p) {
             std::string name = p.filename().string();
             for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             return name == "readme.md";
           })) {
        std::string text = readCorpusFile(path);
        if (!text.empty()) out.push_back(std::move(text));
      }
    }
    return out;
  }();
  return readmes;
}

// The documents cut into replies such as an agent writes, whole Markdown blocks as the documents have them, with no
// cap on their size: each document is cut into blocks at blank lines outside code fences (a paragraph, a list, a
// table, a fenced code block, a heading), and a reply takes the next 1 to 12 blocks of a document (the count going
// round 1, 8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6). Replies are taken from the documents in turn, one from each, so that
// neighbouring replies come from different documents; every document's blocks are used once. The corpus packages'
// documents (markdownDocuments) and the package READMEs (packageReadmes).
inline const std::vector<std::string>& markdownReplies(const std::string& sourceRoot = {}) {
  static const std::vector<std::string> replies = [sourceRoot] {
    std::vector<const std::string*> documents;
    for (const auto& d : markdownDocuments()) documents.push_back(&d);
    for (const auto& d : packageReadmes(sourceRoot)) documents.push_back(&d);
    // Each document's blocks.
    std::vector<std::vector<std::string>> blocks(documents.size());
    for (std::size_t k = 0; k < documents.size(); ++k) {
      const std::string& d = *documents[k];
      std::string current;
      bool fenced = false;
      std::size_t at = 0;
      while (at < d.size()) {
        const auto end = d.find('\n', at);
        const std::string line = d.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? d.size() : end + 1;
        const std::size_t indent = line.find_first_not_of(' ');
        const bool fence = indent != std::string::npos && indent < 4 &&
                           (line.compare(indent, 3, "```") == 0 || line.compare(indent, 3, "~~~") == 0);
        const bool blank = line.find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank && !fenced) {
          if (!current.empty()) blocks[k].push_back(std::move(current));
          current.clear();
          continue;
        }
        current += line;
        if (fence) fenced = !fenced;
      }
      if (!current.empty()) blocks[k].push_back(std::move(current));
    }
    static constexpr int kCounts[] = {1, 8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6};
    std::vector<std::size_t> next(documents.size(), 0);
    std::vector<std::string> out;
    std::size_t turn = 0;
    for (bool any = true; any;) {
      any = false;
      for (std::size_t k = 0; k < documents.size(); ++k) {
        if (next[k] >= blocks[k].size()) continue;
        any = true;
        const std::size_t count = static_cast<std::size_t>(kCounts[turn++ % std::size(kCounts)]);
        std::string reply;
        for (std::size_t b = 0; b < count && next[k] < blocks[k].size(); ++b) {
          if (!reply.empty()) reply += "\n";
          reply += blocks[k][next[k]++];
        }
        out.push_back(std::move(reply));
      }
    }
    std::size_t bytes = 0;
    std::size_t largest = 0;
    for (const auto& r : out) {
      bytes += r.size();
      largest = std::max(largest, r.size());
    }
    std::fprintf(stderr, "Markdown replies: %zu from %zu documents, %.2f MB, the largest %zu bytes\n", out.size(),
                 documents.size(), static_cast<double>(bytes) / 1e6, largest);
    return out;
  }();
  return replies;
}

// The lines of the C and C++ headers under /usr/include, in path order (at most `limit` lines), without their line
// ends. Empty when the headers are missing.
inline const std::vector<std::string>& headerLines(std::size_t limit = 400000) {
  static const std::vector<std::string> lines = [limit] {
    std::vector<std::string> out;
    for (const auto& path : sortedFiles("/usr/include", [](const std::filesystem::path& p) {
           const auto ext = p.extension();
           return ext == ".h" || ext == ".hpp";
         })) {
      std::istringstream in(readCorpusFile(path));
      std::string line;
      while (out.size() < limit && std::getline(in, line)) out.push_back(line);
      if (out.size() >= limit) break;
    }
    return out;
  }();
  return lines;
}

// A file's lines changed as a commit changes a file: blocks of 1 to 12 lines reworded, removed, added (lines taken
// from another place of the file) or moved further down, at places picked by `seed`, so that about `fraction` of the
// lines take part in a change. The same lines and seed give the same result.
inline std::vector<std::string> editedLines(const std::vector<std::string>& lines, double fraction, std::uint32_t seed) {
  std::vector<std::string> out;
  if (lines.empty()) return out;
  out.reserve(lines.size() + lines.size() / 8);
  auto next = [&seed](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % static_cast<std::uint32_t>(std::max<std::size_t>(n, 1)));
  };
  // A block averages 6.5 lines; the unchanged runs between blocks average what leaves `fraction` of lines changed.
  const double meanGap = 6.5 * (1.0 / std::clamp(fraction, 0.01, 0.9) - 1.0);
  std::vector<std::string> moving;  // a block cut out, put back at the next change
  std::size_t at = 0;
  while (at < lines.size()) {
    const std::size_t gap = 1 + next(static_cast<std::size_t>(2 * meanGap));
    for (std::size_t k = 0; k < gap && at < lines.size(); ++k) out.push_back(lines[at++]);
    if (at >= lines.size()) break;
    if (!moving.empty()) {
      out.insert(out.end(), moving.begin(), moving.end());
      moving.clear();
    }
    const std::size_t size = std::min(1 + next(12), lines.size() - at);
    switch (next(4)) {
      case 0:  // reworded
        for (std::size_t k = 0; k < size; ++k, ++at) {
          const std::string& line = lines[at];
          const std::size_t cut = line.empty() ? 0 : next(line.size());
          out.push_back(line.substr(0, cut) + (cut % 2 ? "updated" : " next ") + line.substr(cut));
        }
        break;
      case 1:  // removed
        at += size;
        break;
      case 2: {  // added: a run of lines from elsewhere in the file
        const std::size_t from = next(lines.size() - size + 1);
        for (std::size_t k = 0; k < size; ++k) out.push_back(lines[from + k]);
        break;
      }
      default:  // moved further down
        moving.assign(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        break;
    }
  }
  out.insert(out.end(), moving.begin(), moving.end());
  return out;
}

// The first `limit` lines of a real file (without their line ends); empty when it cannot be read.
inline std::vector<std::string> fileLines(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  std::istringstream in(readCorpusFile(path));
  std::string line;
  while (out.size() < limit && std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace orvek::bench
