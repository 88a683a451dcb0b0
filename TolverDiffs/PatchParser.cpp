#include "TolverDiffs/PatchParser.h"

#include "Platform/Regex.h"
#include "Platform/Text.h"
#include "TolverDiffs/Constants/HalvetRegex.h"
#include "TolverDiffs/PatchParserInternal.h"
#include "TolverDiffs/Saturating.h"

#include <algorithm>
#include <charconv>

namespace TolverDiffs {

namespace detail {

std::vector<std::string_view> splitViews(std::string_view text, const platform::Regex& pattern) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  pattern.forEachMatch(text, [&](const platform::RegexMatch& m) {
    auto r = *m.range(0);
    if (r.begin > start) out.push_back(text.substr(start, r.begin - start));
    else if (!out.empty()) out.push_back(std::string_view());
    start = std::max(start, r.end);
    return true;
  });
  out.push_back(start <= text.size() ? text.substr(start) : std::string_view());
  return out;
}

std::vector<std::string_view> splitLineViews(std::string_view text) {
  // Same pieces as splitting by "(?<=\n)": after every "\n", plus the (possibly empty) rest.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<std::int64_t> parseDecimalInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace detail

namespace {

using detail::parseDecimalInt64;

std::string trimmedString(std::string_view s) { return std::string(platform::trimmed(s)); }

std::string removingAll(std::string_view s, std::string_view what) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = s.find(what, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    pos = at + what.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void applyHeaderLine(std::string_view line, bool isGit, FileDiffMetadata& file) {
  if (startsWith(line, "diff --git")) {
    std::string_view t = platform::trimmed(line);
    auto m = HalvetRegex::gitDiffHeader().firstMatch(t);
    if (!m) return;
    auto plainNew = m->group(t, 4);
    if (!plainNew) throw DiffParseError::other("diff --git: missing plain filename capture (quoted?)");
    file.name = trimmedString(*plainNew);
    auto plainOld = m->group(t, 2);
    if (plainOld && *plainOld != *plainNew) file.prevName = trimmedString(*plainOld);
    return;
  }
  const platform::Regex& header = isGit ? HalvetRegex::gitFileHeader() : HalvetRegex::fileHeader();
  if ((startsWith(line, "---") || startsWith(line, "+++"))) {
    if (auto m = header.firstMatch(line)) {
      std::string_view kind = *m->group(line, 1);
      std::string_view name = *m->group(line, 2);
      if (name != "/dev/null") {
        file.name = trimmedString(name);
        if (kind == "---") file.prevName = file.name;
      }
      return;
    }
  }
  if (!isGit) return;
  if (startsWith(line, "new mode ")) file.mode = trimmedString(removingAll(line, "new mode"));
  if (startsWith(line, "old mode ")) file.prevMode = trimmedString(removingAll(line, "old mode"));
  if (startsWith(line, "new file mode")) {
    file.type = ChangeType::new_;
    file.mode = trimmedString(removingAll(line, "new file mode"));
  }
  if (startsWith(line, "deleted file mode")) {
    file.type = ChangeType::deleted;
    file.mode = trimmedString(removingAll(line, "deleted file mode"));
  }
  if (startsWith(line, "similarity index"))
    file.type = startsWith(line, "similarity index 100%") ? ChangeType::renamePure : ChangeType::renameChanged;
  if (startsWith(line, "index ")) {
    std::string_view t = platform::trimmed(line);
    if (auto m = HalvetRegex::indexLine().firstMatch(t)) {
      file.prevObjectId = std::string(*m->group(t, 1));
      file.newObjectId = std::string(*m->group(t, 2));
      if (auto mode = m->group(t, 3)) file.mode = std::string(*mode);
    }
  }
  if (startsWith(line, "rename from ")) file.prevName = trimmedString(line.substr(12));
  if (startsWith(line, "rename to ")) file.name = trimmedString(line.substr(10));
}

void dropTerminator(std::string& s) {
  if (!s.empty() && s.back() == '\n') {
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
  }
}

struct FileState {
  std::optional<FileDiffMetadata> file;
  std::int64_t previousHunkEnd = 0;
  std::int64_t deletionIndex = 0;
  std::int64_t additionIndex = 0;
};

// Reads one hunk piece. Returns false when the hunk was skipped.
void readHunk(std::string_view header, const platform::RegexMatch& m, std::vector<std::string_view>& body,
              FileState& st, bool throwOnError) {
  FileDiffMetadata& file = *st.file;
  while (!body.empty()) {
    std::string_view last = body.back();
    if (last.empty() || last == "\n" || last == "\r" || last == "\r\n") body.pop_back();
    else break;
  }
  auto deletionStart = parseDecimalInt64(*m.group(header, 1));
  auto additionStart = parseDecimalInt64(*m.group(header, 3));
  if (!deletionStart || !additionStart) {
    if (throwOnError) throw DiffParseError::malformedHunkHeader(std::string(header));
    return;
  }
  auto count = [&](std::size_t g) -> std::int64_t {
    auto s = m.group(header, g);
    if (!s) return 1;
    auto v = parseDecimalInt64(*s);
    return v ? *v : 1;
  };
  Hunk hunk;
  hunk.deletionStart = *deletionStart;
  hunk.additionStart = *additionStart;
  hunk.deletionCount = count(2);
  hunk.additionCount = count(4);
  if (auto ctx = m.group(header, 5)) hunk.hunkContext = std::string(*ctx);
  hunk.deletionLineIndex = st.deletionIndex;
  hunk.additionLineIndex = st.additionIndex;

  enum class Last { none, added, deleted, context } last = Last::none;
  for (std::string_view line : body) {
    if (line.empty()) continue;
    char first = line[0];
    if (first != ' ' && first != '+' && first != '-' && first != '\\') continue;
    if (first == '\\') {
      switch (last) {
        case Last::none: break;
        case Last::added:
          hunk.noEOFCRAdditions = true;
          dropTerminator(file.additionLines.back());
          break;
        case Last::deleted:
          hunk.noEOFCRDeletions = true;
          dropTerminator(file.deletionLines.back());
          break;
        case Last::context:
          hunk.noEOFCRAdditions = hunk.noEOFCRDeletions = true;
          dropTerminator(file.additionLines.back());
          dropTerminator(file.deletionLines.back());
          break;
      }
      continue;
    }
    std::string_view rest = line.substr(1);
    std::string content = rest.empty() ? std::string("\n") : std::string(rest);
    if (first == '+' || first == '-') {
      if (last != Last::added && last != Last::deleted)
        hunk.hunkContent.push_back(ChangeContent{0, st.deletionIndex, 0, st.additionIndex});
      auto& block = std::get<ChangeContent>(hunk.hunkContent.back());
      if (first == '+') {
        file.additionLines.push_back(std::move(content));
        ++st.additionIndex;
        ++block.additions;
        ++hunk.additionLines;
        last = Last::added;
      } else {
        file.deletionLines.push_back(std::move(content));
        ++st.deletionIndex;
        ++block.deletions;
        ++hunk.deletionLines;
        last = Last::deleted;
      }
    } else {
      if (last != Last::context) hunk.hunkContent.push_back(ContextContent{0, st.additionIndex, st.deletionIndex});
      auto& block = std::get<ContextContent>(hunk.hunkContent.back());
      file.deletionLines.push_back(content);
      file.additionLines.push_back(std::move(content));
      ++st.deletionIndex;
      ++st.additionIndex;
      ++block.lines;
      last = Last::context;
    }
  }

  hunk.hunkSpecs = std::string(header);
  hunk.collapsedBefore = std::max<std::int64_t>(0, satSub(satSub(hunk.additionStart, 1), st.previousHunkEnd));
  for (const auto& c : hunk.hunkContent) {
    if (auto* ctx = std::get_if<ContextContent>(&c)) {
      hunk.splitLineCount += ctx->lines;
      hunk.unifiedLineCount += ctx->lines;
    } else {
      const auto& ch = std::get<ChangeContent>(c);
      hunk.splitLineCount += std::max(ch.deletions, ch.additions);
      hunk.unifiedLineCount += ch.deletions + ch.additions;
    }
  }
  hunk.splitLineStart = satAdd(file.splitLineCount, hunk.collapsedBefore);
  hunk.unifiedLineStart = satAdd(file.unifiedLineCount, hunk.collapsedBefore);
  file.splitLineCount = satAdd(hunk.splitLineStart, hunk.splitLineCount);
  file.unifiedLineCount = satAdd(hunk.unifiedLineStart, hunk.unifiedLineCount);
  st.previousHunkEnd = satSub(satAdd(hunk.additionStart, hunk.additionCount), 1);
  file.hunks.push_back(std::move(hunk));
}

std::optional<FileDiffMetadata> parseFileDiffValid(std::string_view blob, const std::optional<std::string>& cacheKey,
                                                   std::optional<bool> isGitDiff, bool throwOnError) {
  const bool isGit = isGitDiff ? *isGitDiff : HalvetRegex::gitDiffSplit().matches(blob);
  FileState st;
  for (std::string_view piece : detail::splitViews(blob, HalvetRegex::hunkSplit())) {
    std::vector<std::string_view> lines = detail::splitLineViews(piece);
    std::string_view first = lines.front();
    std::optional<platform::RegexMatch> header;
    if (st.file && first.substr(0, 3) == "@@ ") header = HalvetRegex::hunkHeader().firstMatch(first);
    if (header && header->range(0)->begin != 0) header.reset();  // the header must be the piece's first line
    if (header && st.file) {
      std::vector<std::string_view> body(lines.begin() + 1, lines.end());
      readHunk(first, *header, body, st, throwOnError);
    } else if (!st.file) {
      FileDiffMetadata f;
      f.cacheKey = cacheKey;
      st.file = std::move(f);
      for (std::string_view line : lines) applyHeaderLine(line, isGit, *st.file);
    } else if (throwOnError) {
      throw DiffParseError::other("parsePatchContent: Invalid hunk");
    }
  }
  if (!st.file) return std::nullopt;
  FileDiffMetadata& f = *st.file;
  if (!f.prevName || isGit || *f.prevName == f.name) {
    if (f.type != ChangeType::renamePure && f.type != ChangeType::renameChanged) f.prevName.reset();
  } else {
    f.type = f.hunks.empty() ? ChangeType::renamePure : ChangeType::renameChanged;
  }
  return std::move(st.file);
}

ParsedPatch parsePatchContentValid(std::string_view text, const std::optional<std::string>& prefix, bool throwOnError) {
  const bool isGit = HalvetRegex::gitDiffSplit().matches(text);
  const platform::Regex& splitter = isGit ? HalvetRegex::gitDiffSplit() : HalvetRegex::unifiedDiffSplit();
  ParsedPatch patch;
  bool metadataTaken = false;
  for (std::string_view piece : detail::splitViews(text, splitter)) {
    if (splitter.matches(piece)) {
      std::optional<std::string> key;
      if (prefix) key = *prefix + "-" + std::to_string(patch.files.size());
      if (auto f = parseFileDiffValid(piece, key, isGit, throwOnError)) patch.files.push_back(std::move(*f));
    } else if (!metadataTaken) {
      patch.patchMetadata = std::string(piece);
      metadataTaken = true;
    } else if (throwOnError) {
      throw DiffParseError::other("parsePatchContent: unknown file blob");
    }
  }
  return patch;
}

}  // namespace

std::vector<ParsedPatch> parsePatchFiles(std::string_view input, const std::optional<std::string>& prefix, bool throwOnError) {
  std::string repaired;
  const std::string_view text = detail::validUtf8(input, repaired);
  std::vector<ParsedPatch> out;
  for (std::string_view piece : detail::splitViews(text, HalvetRegex::commitSplit())) {
    std::optional<std::string> key;
    if (prefix) key = *prefix + "-" + std::to_string(out.size());
    try {
      out.push_back(parsePatchContentValid(piece, key, throwOnError));
    } catch (const DiffParseError&) {
      if (throwOnError) throw;
    }
  }
  return out;
}

ParsedPatch parsePatchContent(std::string_view input, const std::optional<std::string>& prefix, bool throwOnError) {
  std::string repaired;
  return parsePatchContentValid(detail::validUtf8(input, repaired), prefix, throwOnError);
}

std::optional<FileDiffMetadata> parseFileDiff(std::string_view input, const std::optional<std::string>& cacheKey,
                                              std::optional<bool> isGitDiff, bool throwOnError) {
  std::string repaired;
  return parseFileDiffValid(detail::validUtf8(input, repaired), cacheKey, isGitDiff, throwOnError);
}

std::vector<std::string> splitText(std::string_view text, const platform::Regex& pattern) {
  std::string repaired;
  text = detail::validUtf8(text, repaired);
  auto views = detail::splitViews(text, pattern);
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<std::vector<std::optional<std::string>>> captureGroups(const platform::Regex& pattern, std::string_view text) {
  std::string repaired;
  text = detail::validUtf8(text, repaired);
  auto m = pattern.firstMatch(text);
  if (!m) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < m->rangeCount(); ++i) {
    auto g = m->group(text, i);
    out.push_back(g ? std::optional<std::string>(std::string(*g)) : std::nullopt);
  }
  return out;
}

std::optional<ParsedLine> parseDiffLine(std::string_view line) {
  if (line.empty()) return std::nullopt;
  ParsedLine out;
  switch (line[0]) {
    case ' ': out.type = ParsedLine::Kind::context; break;
    case '+': out.type = ParsedLine::Kind::addition; break;
    case '-': out.type = ParsedLine::Kind::deletion; break;
    case '\\': out.type = ParsedLine::Kind::noNewline; break;
    default: return std::nullopt;
  }
  std::string_view rest = line.substr(1);
  out.content = rest.empty() ? std::string("\n") : std::string(rest);
  return out;
}

std::vector<std::string> splitLinesKeepingTerminators(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : detail::splitLineViews(text))
    if (!piece.empty()) out.emplace_back(piece);
  return out;
}

std::string trimTrailingNewline(std::string_view text) {
  std::string s(text);
  dropTerminator(s);
  return s;
}

}  // namespace TolverDiffs
