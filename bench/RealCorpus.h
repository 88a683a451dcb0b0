#pragma once

// Real text for the benchmarks, as the set-up leaves it on the machine: the Markdown documents that packages
// installed by scripts/install-deps.sh ship under /usr/share/doc (Node.js's API and project documents, espeak-ng,
// Google Benchmark, OpenSSL, git; Debian keeps many of them gzip-compressed), and the C and C++ headers under
// /usr/include. Files are read in path order, so every run reads the same corpus. Header-only: a benchmark that
// uses it links zlib (ZLIB::ZLIB).

#include <zlib.h>

#include <algorithm>
#include <cstdint>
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

// The corpus cut into messages such as an agent writes: each document's sections (split before its "#" and "##"
// headings outside code fences), a short section joined to the next, a long one cut at a blank line outside a fence,
// so a message holds 300 to 4,000 bytes of the document's paragraphs, lists, tables and code. In corpus order.
inline const std::vector<std::string>& markdownMessages() {
  static const std::vector<std::string> messages = [] {
    constexpr std::size_t kMin = 300;
    constexpr std::size_t kMax = 4000;
    std::vector<std::string> out;
    for (const auto& d : markdownDocuments()) {
      std::string current;
      std::size_t lastBreak = 0;  // where the current text may be cut: after a blank line outside a fence
      bool fenced = false;
      auto flush = [&](bool force) {
        if (current.size() >= kMin || (force && !current.empty())) {
          out.push_back(current);
          current.clear();
          lastBreak = 0;
        }
      };
      std::size_t at = 0;
      while (at < d.size()) {
        const auto end = d.find('\n', at);
        const std::string line = d.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        at = end == std::string::npos ? d.size() : end + 1;
        const bool fence = line.rfind("```", 0) == 0 || line.rfind("~~~", 0) == 0;
        const bool heading = !fenced && (line.rfind("# ", 0) == 0 || line.rfind("## ", 0) == 0);
        if (heading) flush(false);
        if (!fenced && current.size() + line.size() > kMax && lastBreak >= kMin) {
          out.push_back(current.substr(0, lastBreak));
          current.erase(0, lastBreak);
          lastBreak = 0;
        }
        current += line;
        if (fence) fenced = !fenced;
        if (!fenced && line.find_first_not_of(" \t\r\n") == std::string::npos) lastBreak = current.size();
      }
      flush(true);
    }
    return out;
  }();
  return messages;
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
