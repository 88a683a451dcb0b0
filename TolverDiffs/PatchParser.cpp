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

std::string_view withoutTerminator(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

namespace {

// The common header, read by hand: "@@ -a[,b] +c[,d] @@" in ASCII digits, then a space and the section, or anything
// but a space. Nothing when the line is any other (the pattern then decides, with its Unicode digits and line ends).
std::optional<HunkHeaderFields> plainHunkHeader(std::string_view line) {
  std::size_t at = 4;  // after "@@ -"
  const auto digits = [&]() -> std::optional<std::string_view> {
    const std::size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == from || at >= line.size() || static_cast<unsigned char>(line[at]) >= 0x80) return std::nullopt;
    return line.substr(from, at - from);
  };
  HunkHeaderFields f;
  const auto start = digits();
  if (!start) return std::nullopt;
  f.oldStart = *start;
  if (line[at] == ',') {
    ++at;
    if (!(f.oldCount = digits())) return std::nullopt;
  }
  if (line.substr(at, 2) != " +") return std::nullopt;
  at += 2;
  const auto newStart = digits();
  if (!newStart) return std::nullopt;
  f.newStart = *newStart;
  if (line[at] == ',') {
    ++at;
    if (!(f.newCount = digits())) return std::nullopt;
  }
  if (line.substr(at, 3) != " @@") return std::nullopt;
  at += 3;
  if (at < line.size() && line[at] == ' ') {
    std::string_view section = line.substr(at + 1);
    if (!section.empty() && section.back() == '\n') section.remove_suffix(1);
    if (!section.empty() && section.back() == '\r') section.remove_suffix(1);
    f.section = section;
  }
  return f;
}

}  // namespace

std::optional<HunkHeaderFields> readHunkHeader(std::string_view line) {
  if (auto plain = plainHunkHeader(line)) return plain;
  auto m = HalvetRegex::hunkHeader().firstMatch(line);
  // The header must begin the line (the pattern's "^" would also match after a carriage return inside it).
  if (!m || m->range(0)->begin != 0) return std::nullopt;
  HunkHeaderFields f;
  f.oldStart = *m->group(line, 1);
  f.oldCount = m->group(line, 2);
  f.newStart = *m->group(line, 3);
  f.newCount = m->group(line, 4);
  if (auto r = m->range(5)) {
    std::string_view section = line.substr(r->begin);
    if (!section.empty() && section.back() == '\n') section.remove_suffix(1);
    if (!section.empty() && section.back() == '\r') section.remove_suffix(1);
    f.section = section;
  }
  return f;
}

namespace {

enum class Verdict { no, yes, pattern };  // pattern: the bytes leave the answer to the pattern

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The mbox line without its terminator, read by hand: its fixed fields are ASCII, so a byte that breaks them is no
// match; what may follow the year besides a carriage return is left to the pattern.
Verdict plainMboxFromLine(std::string_view s) {
  std::size_t at = 5;  // after "From "
  const auto lowerHex = [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
  std::size_t hex = 0;
  while (hex < 64 && at + hex < s.size() && lowerHex(s[at + hex])) ++hex;
  if (hex == 64 && at + 64 < s.size() && s[at + 64] == ' ') at += 65;
  else if (hex == 40 && at + 40 < s.size() && s[at + 40] == ' ') at += 41;
  else return Verdict::no;
  const auto take = [&](std::string_view shape) {
    // 'A' an upper-case letter, 'a' a lower-case one, '9' a digit, anything else itself.
    if (s.size() - at < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const char c = s[at + i];
      const bool ok = shape[i] == 'A' ? (c >= 'A' && c <= 'Z') : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                      : shape[i] == '9' ? isDigit(c) : c == shape[i];
      if (!ok) return false;
    }
    at += shape.size();
    return true;
  };
  if (!take("Aaa Aaa ")) return Verdict::no;
  // The day: "[ 0-9]?[0-9] ".
  if (at + 2 < s.size() && (s[at] == ' ' || isDigit(s[at])) && isDigit(s[at + 1]) && s[at + 2] == ' ') at += 3;
  else if (at + 1 < s.size() && isDigit(s[at]) && s[at + 1] == ' ') at += 2;
  else return Verdict::no;
  if (!take("99:99:99 9999")) return Verdict::no;
  const std::string_view rest = s.substr(at);
  if (rest.empty() || rest == "\r") return Verdict::yes;
  const auto first = static_cast<unsigned char>(rest[0]);
  return first < 0x80 && !(first >= 0x0A && first <= 0x0D) ? Verdict::no : Verdict::pattern;
}

}  // namespace

bool isMboxFromLine(std::string_view line) {
  if (line.size() < 5 || line[0] != 'F' || line.substr(0, 5) != "From ") return false;
  const std::string_view s = withoutTerminator(line);
  switch (plainMboxFromLine(s)) {
    case Verdict::no: return false;
    case Verdict::yes: return true;
    case Verdict::pattern: break;
  }
  return HalvetRegex::mboxFromLine().matches(s);
}

std::optional<GitDiffHeaderGroups> matchGitDiffHeader(std::string_view t) {
  // Without quotes, line ends or non-ASCII bytes only the plain names can match: the old one ends at the first
  // " b/" that a name follows (its group is lazy), the new one runs to the end.
  const bool plain = std::none_of(t.begin(), t.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '"' || (u >= 0x0A && u <= 0x0D);
  });
  if (plain) {
    if (t.substr(0, 13) != "diff --git a/") return std::nullopt;
    for (std::size_t i = 14; i + 3 < t.size(); ++i) {
      if (t[i] == ' ' && t[i + 1] == 'b' && t[i + 2] == '/') {
        GitDiffHeaderGroups g;
        g.oldPlain.emplace(13, i);
        g.newPlain.emplace(i + 3, t.size());
        return g;
      }
    }
    return std::nullopt;
  }
  auto m = HalvetRegex::gitDiffHeader().firstMatch(t);
  if (!m) return std::nullopt;
  const auto range = [&](std::size_t group) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (auto r = m->range(group)) return std::make_pair(r->begin, r->end);
    return std::nullopt;
  };
  return GitDiffHeaderGroups{range(1), range(2), range(3), range(4)};
}

std::optional<FileHeaderGroups> matchFileHeader(std::string_view line, bool isGit) {
  const std::string_view kind = line.substr(0, 3);
  if (kind != "---" && kind != "+++") return std::nullopt;
  // The white space after the marker, greedy: it ends at a byte that decides unless that byte is not ASCII (white
  // space of another script), or, for a plain header, when only white space follows (which the pattern may take as
  // the name).
  std::size_t at = 3;
  while (at < line.size() && isAsciiSpace(line[at])) ++at;
  const bool decided = at < line.size() ? static_cast<unsigned char>(line[at]) < 0x80 : isGit || at == 3;
  if (decided) {
    if (at == 3 || at == line.size()) return std::nullopt;
    std::size_t from = at;
    if (isGit) {
      if ((line[at] != 'a' && line[at] != 'b') || at + 2 >= line.size() || line[at + 1] != '/') return std::nullopt;
      from = at + 2;
    }
    const std::size_t end = std::min(line.find_first_of("\t\r\n", from), line.size());
    if (end == from) return std::nullopt;
    return FileHeaderGroups{kind, line.substr(from, end - from)};
  }
  const platform::Regex& header = isGit ? HalvetRegex::gitFileHeader() : HalvetRegex::fileHeader();
  auto m = header.firstMatch(line);
  if (!m) return std::nullopt;
  return FileHeaderGroups{*m->group(line, 1), *m->group(line, 2)};
}

std::optional<IndexLineGroups> matchIndexLine(std::string_view t) {
  if (!platform::isAscii(t)) {
    auto m = HalvetRegex::indexLine().firstMatch(t);
    if (!m) return std::nullopt;
    return IndexLineGroups{*m->group(t, 1), *m->group(t, 2), m->group(t, 3)};
  }
  // ASCII: the pattern's parts follow one another without overlap, read in one pass ("index" and the hex digits
  // of either case).
  constexpr std::string_view word = "index ";
  if (t.size() < word.size()) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = t[i] >= 'A' && t[i] <= 'Z' ? static_cast<char>(t[i] - 'A' + 'a') : t[i];
    if (c != word[i]) return std::nullopt;
  }
  std::size_t at = word.size();
  const auto hexRun = [&]() -> std::optional<std::string_view> {
    const std::size_t from = at;
    while (at < t.size() && (isDigit(t[at]) || ((t[at] | 0x20) >= 'a' && (t[at] | 0x20) <= 'f'))) ++at;
    if (at == from) return std::nullopt;
    return t.substr(from, at - from);
  };
  IndexLineGroups g;
  const auto prev = hexRun();
  if (!prev || t.substr(at, 2) != "..") return std::nullopt;
  at += 2;
  const auto now = hexRun();
  if (!now) return std::nullopt;
  g.prevObjectId = *prev;
  g.newObjectId = *now;
  if (at == t.size()) return g;
  if (t[at] != ' ' || at + 1 == t.size()) return std::nullopt;
  const std::string_view mode = t.substr(at + 1);
  if (!std::all_of(mode.begin(), mode.end(), isDigit)) return std::nullopt;
  g.mode = mode;
  return g;
}

HunkBodyReader::HunkBodyReader(std::optional<std::int64_t> oldCount, std::optional<std::int64_t> newCount)
    : bounded_(oldCount && newCount), oldLeft_(oldCount.value_or(0)), newLeft_(newCount.value_or(0)) {}

HunkBodyReader::Line HunkBodyReader::nextByRules(std::string_view line) {
  if (ended_) return Line::outside;
  const char first = line.empty() ? '\n' : line[0];
  if (bounded_ && oldLeft_ <= 0 && newLeft_ <= 0) {
    // The counts are used up: only the end-of-file marker of the last line still belongs to the hunk.
    if (first == '\\' && afterCounted_) {
      afterCounted_ = false;
      return Line::marker;
    }
    ended_ = true;
    return Line::outside;
  }
  auto counted = [&](Line kind) {
    afterCounted_ = true;
    return kind;
  };
  switch (first) {
    case ' ':
      if (!bounded_) return counted(Line::context);
      if (oldLeft_ > 0 && newLeft_ > 0) {
        --oldLeft_;
        --newLeft_;
        return counted(Line::context);
      }
      break;
    case '-':
      if (!bounded_) return counted(Line::deletion);
      if (oldLeft_ > 0) {
        --oldLeft_;
        return counted(Line::deletion);
      }
      break;
    case '+':
      if (!bounded_) return counted(Line::addition);
      if (newLeft_ > 0) {
        --newLeft_;
        return counted(Line::addition);
      }
      break;
    case '\\':
      afterCounted_ = false;
      return Line::marker;
    default:
      if ((first == '@' && line.substr(0, 3) == "@@ ") || (first == 'd' && line.substr(0, 11) == "diff --git ") ||
          isMboxFromLine(line))
        break;
      return Line::skipped;
  }
  ended_ = true;
  return Line::outside;
}

}  // namespace detail

namespace {

using detail::HunkBodyReader;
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

// The first byte is looked at alone first: most lines differ from the prefix there.
bool startsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && (p.empty() || s[0] == p[0]) && s.compare(0, p.size(), p) == 0;
}

// Decodes a name in git's C-style quoting ("caf\303\251.txt"): the escapes \a \b \t \n \v \f \r \" \\ and three
// octal digits for one byte. `text` begins with the opening quote; on success `end` is the offset after the closing
// quote. Bytes that do not form UTF-8 are repaired.
std::optional<std::string> unquoteCStyle(std::string_view text, std::size_t& end) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      return platform::isValidUtf8(out) ? out : platform::repairedUtf8(out);
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (const char e = text[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        auto octal = [](char d) { return d >= '0' && d <= '7'; };
        if (e < '0' || e > '3' || i + 2 >= text.size() || !octal(text[i + 1]) || !octal(text[i + 2])) return std::nullopt;
        out.push_back(static_cast<char>(((e - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0')));
        i += 2;
      }
    }
  }
  return std::nullopt;
}

// A path as git writes it after "rename from" and the like: C-quoted when it begins with a quote, else as it stands.
std::optional<std::string> headerPath(std::string_view value) {
  value = platform::trimmed(value);
  if (value.empty() || value[0] != '"') return std::string(value);
  std::size_t end = 0;
  auto name = unquoteCStyle(value, end);
  if (!name || end != value.size()) return std::nullopt;
  return name;
}

// The two names of a "diff --git" line with git's "a/" and "b/" prefixes, each plain or quoted.
std::optional<std::pair<std::string, std::string>> gitDiffNames(std::string_view line, bool& malformedQuote) {
  std::string_view t = platform::trimmed(line);
  const auto m = detail::matchGitDiffHeader(t);
  if (!m) return std::nullopt;
  // Quoted groups hold the escaped text between the quotes; they are decoded with their quotes.
  using Group = std::optional<std::pair<std::size_t, std::size_t>>;
  auto side = [&](const Group& quoted, const Group& plain) -> std::optional<std::string> {
    if (plain) return trimmedString(t.substr(plain->first, plain->second - plain->first));
    if (!quoted) return std::nullopt;
    // The group starts after '"a/'; decode from the opening quote, then drop the prefix.
    const auto [begin, groupEnd] = *quoted;
    std::size_t end = 0;
    auto name = unquoteCStyle(t.substr(begin - 3, groupEnd + 1 - (begin - 3)), end);
    if (!name || name->size() < 2) return std::nullopt;
    return name->substr(2);
  };
  auto oldName = side(m->oldQuoted, m->oldPlain);
  auto newName = side(m->newQuoted, m->newPlain);
  if (!oldName || !newName) {
    malformedQuote = true;
    return std::nullopt;
  }
  return std::make_pair(std::move(*oldName), std::move(*newName));
}

// What the header lines of one file tell beyond the model's fields, settled when the file is complete.
struct HeaderNotes {
  bool copied = false;
};

void applyHeaderLine(std::string_view line, bool isGit, FileDiffMetadata& file, HeaderNotes& notes, bool throwOnError) {
  auto malformed = [&](const char* what) {
    if (throwOnError) throw DiffParseError::other(std::string(what) + ": malformed quoted file name");
    file.isDamaged = true;
  };
  if (startsWith(line, "diff --git")) {
    bool malformedQuote = false;
    if (auto names = gitDiffNames(line, malformedQuote)) {
      file.name = std::move(names->second);
      if (names->first != file.name) file.prevName = std::move(names->first);
    } else if (malformedQuote) {
      malformed("diff --git");
    }
    return;
  }
  if (startsWith(line, "---") || startsWith(line, "+++")) {
    std::string_view rest = line.substr(3);
    const std::size_t space = rest.find_first_not_of(" \t");
    if (space != 0 && space != std::string_view::npos && rest[space] == '"') {
      // A quoted name: decoded, and in a git patch without its "a/" or "b/" prefix.
      std::size_t end = 0;
      auto name = unquoteCStyle(rest.substr(space), end);
      if (name && isGit && (startsWith(*name, "a/") || startsWith(*name, "b/"))) name = name->substr(2);
      else if (name && isGit) name.reset();
      if (!name) {
        malformed(line[0] == '-' ? "---" : "+++");
        return;
      }
      file.name = std::move(*name);
      if (line[0] == '-') file.prevName = file.name;
      return;
    }
    if (const auto m = detail::matchFileHeader(line, isGit)) {
      const std::string_view kind = m->kind;
      const std::string_view name = m->name;
      if (name != "/dev/null") {
        file.name = trimmedString(name);
        if (kind == "---") file.prevName = file.name;
      }
      return;
    }
  }
  if (startsWith(line, "Binary files ") && platform::trimmed(line).ends_with(" differ")) file.isBinary = true;
  if (!isGit) return;
  if (startsWith(line, "GIT binary patch")) file.isBinary = true;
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
    if (const auto m = detail::matchIndexLine(platform::trimmed(line))) {
      file.prevObjectId = std::string(m->prevObjectId);
      file.newObjectId = std::string(m->newObjectId);
      if (m->mode) file.mode = std::string(*m->mode);
    }
  }
  const bool renameFrom = startsWith(line, "rename from "), copyFrom = startsWith(line, "copy from ");
  const bool renameTo = startsWith(line, "rename to "), copyTo = startsWith(line, "copy to ");
  if (renameFrom || copyFrom || renameTo || copyTo) {
    auto name = headerPath(line.substr(renameFrom ? 12 : copyFrom ? 10 : renameTo ? 10 : 8));
    if (!name) {
      malformed(renameFrom ? "rename from" : copyFrom ? "copy from" : renameTo ? "rename to" : "copy to");
      return;
    }
    if (renameFrom || copyFrom) file.prevName = std::move(*name);
    else file.name = std::move(*name);
    if (copyFrom || copyTo) notes.copied = true;
  }
}

void dropTerminator(std::string& s) {
  if (!s.empty() && s.back() == '\n') {
    s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
  }
}

// An absent count is 1; a count that is written but cannot be read is none.
std::optional<std::int64_t> hunkCount(const std::optional<std::string_view>& c) {
  return c ? parseDecimalInt64(*c) : std::optional<std::int64_t>(1);
}

// Where text is cut into pieces (before lines that start one, never inside a hunk body): the state of a walk over
// its lines, a line at a time. A line that begins a hunk (once a file header line has
// been seen) opens a body that its counts delimit.
class PieceWalk {
 public:
  // Whether the line is inside the hunk body being walked; a line outside it is then handed to `after`.
  bool inBody(std::string_view line) {
    if (body_ && body_->next(line) != HunkBodyReader::Line::outside) return true;
    body_.reset();
    return false;
  }
  // Notes a line outside any body, after the caller cut before it where it had to.
  void after(std::string_view line) {
    if (startsWith(line, "diff --git") || startsWith(line, "---") || startsWith(line, "+++")) fileSeen_ = true;
    if (fileSeen_) {
      if (auto h = detail::matchHunkHeader(line)) {
        body_.emplace(hunkCount(h->oldCount), hunkCount(h->newCount));
      }
    }
  }

 private:
  std::optional<HunkBodyReader> body_;
  bool fileSeen_ = false;
};

bool isGitFileStart(std::string_view line) { return startsWith(line, "diff --git"); }

// "---", white space and a non-space character on the same line: the old-file line of a plain unified diff.
bool isPlainFileStart(std::string_view line) {
  if (!startsWith(line, "---")) return false;
  std::size_t i = 3;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i > 3 && i < line.size() && line[i] != '\r' && line[i] != '\n';
}

// Makes room for `more` lines beyond those a list holds, growing it as push_back would.
void reserveMore(std::vector<std::string>& lines, std::size_t more) {
  const std::size_t need = lines.size() + more;
  if (need > lines.capacity()) lines.reserve(std::max(need, 2 * lines.capacity()));
}

// Reads one file blob a line at a time: its header piece (the lines before its first hunk), then one piece per hunk,
// each read as its own piece would be: the hunk's lines as far as its header's counts reach, the rest of the piece
// passed over. Errors are raised (or the file marked damaged) at the line that shows them, so a blob read this way
// fails where reading its pieces one after the other would.
class FileReader {
 public:
  FileReader(const std::optional<std::string>& cacheKey, bool isGit, bool throwOnError)
      : isGit_(isGit), throwOnError_(throwOnError) {
    file_.cacheKey = cacheKey;
  }

  // The blob's next line; `startsHunkPiece` for a line that begins a piece after the header (a line beginning "@@ "
  // outside a hunk body), `bytesLeft` the size of the text after the line (it bounds the lines a hunk can hold).
  void line(std::string_view line, bool startsHunkPiece, std::size_t bytesLeft) {
    if (startsHunkPiece) {
      endHunk();
      beginPiece(line, bytesLeft);
      return;
    }
    switch (piece_) {
      case Piece::header: applyHeaderLine(line, isGit_, file_, notes_, throwOnError_); break;
      case Piece::hunk: hunkLine(line); break;
      case Piece::passedOver: break;
    }
  }

  // A line inside a hunk body, as line() takes it when it begins no piece.
  void bodyLine(std::string_view line) {
    if (piece_ == Piece::hunk) hunkLine(line);
    else if (piece_ == Piece::header) applyHeaderLine(line, isGit_, file_, notes_, throwOnError_);
  }

  FileDiffMetadata finish() {
    endHunk();
    FileDiffMetadata& f = file_;
    if (!isGit_ && f.prevName && startsWith(*f.prevName, "a/") && startsWith(f.name, "b/")) {
      // "--- a/x" and "+++ b/x" without a "diff --git" line: git strips one leading component from each name.
      f.prevName = f.prevName->substr(2);
      f.name = f.name.substr(2);
    }
    if (notes_.copied) {
      // A copy keeps its source: the file is new beside it, not moved from it.
      f.type = f.type == ChangeType::renamePure || (f.type != ChangeType::renameChanged && f.hunks.empty())
                   ? ChangeType::copyPure
                   : ChangeType::copyChanged;
    } else if (!f.prevName || isGit_ || *f.prevName == f.name) {
      if (f.type != ChangeType::renamePure && f.type != ChangeType::renameChanged) f.prevName.reset();
    } else {
      f.type = f.hunks.empty() ? ChangeType::renamePure : ChangeType::renameChanged;
    }
    return std::move(file_);
  }

 private:
  enum class Piece { header, hunk, passedOver };
  enum class Last { none, added, deleted, context };

  // A piece after the header: a hunk when its first line is a readable hunk header, else a piece that is no hunk.
  void beginPiece(std::string_view header, std::size_t bytesLeft) {
    piece_ = Piece::passedOver;
    const auto fields = detail::matchHunkHeader(header);
    if (!fields) {
      if (throwOnError_) throw DiffParseError::other("parsePatchContent: Invalid hunk");
      file_.isDamaged = true;
      return;
    }
    auto deletionStart = parseDecimalInt64(fields->oldStart);
    auto additionStart = parseDecimalInt64(fields->newStart);
    // A count that is written but cannot be read makes the header unreadable.
    auto deletionCount = hunkCount(fields->oldCount);
    auto additionCount = hunkCount(fields->newCount);
    if (!deletionStart || !additionStart || !deletionCount || !additionCount || *deletionCount < 0 || *additionCount < 0) {
      if (throwOnError_) throw DiffParseError::malformedHunkHeader(std::string(header));
      file_.isDamaged = true;
      return;
    }
    piece_ = Piece::hunk;
    hunkHeader_ = header;
    hunk_ = Hunk();
    hunk_.deletionStart = *deletionStart;
    hunk_.additionStart = *additionStart;
    hunk_.deletionCount = *deletionCount;
    hunk_.additionCount = *additionCount;
    if (fields->section) hunk_.hunkContext = std::string(*fields->section);
    hunk_.deletionLineIndex = st_.deletionIndex;
    hunk_.additionLineIndex = st_.additionIndex;
    // Room for the lines the header counts, as far as the text after it can hold them (a header may claim more
    // lines than follow it): a counted line takes at least two bytes.
    const auto bound = static_cast<std::int64_t>(std::min<std::size_t>(bytesLeft / 2 + 1, std::size_t{1} << 16));
    reserveMore(file_.deletionLines, static_cast<std::size_t>(std::min(*deletionCount, bound)));
    reserveMore(file_.additionLines, static_cast<std::size_t>(std::min(*additionCount, bound)));
    reader_.emplace(*deletionCount, *additionCount);
    reading_ = true;
    last_ = Last::none;
  }

  void hunkLine(std::string_view line) {
    if (!reading_) return;
    const auto kind = reader_->next(line);
    if (kind == HunkBodyReader::Line::outside) {
      reading_ = false;
      return;
    }
    if (kind == HunkBodyReader::Line::skipped) return;
    if (kind == HunkBodyReader::Line::marker) {
      switch (last_) {
        case Last::none: break;
        case Last::added:
          hunk_.noEOFCRAdditions = true;
          dropTerminator(file_.additionLines.back());
          break;
        case Last::deleted:
          hunk_.noEOFCRDeletions = true;
          dropTerminator(file_.deletionLines.back());
          break;
        case Last::context:
          hunk_.noEOFCRAdditions = hunk_.noEOFCRDeletions = true;
          dropTerminator(file_.additionLines.back());
          dropTerminator(file_.deletionLines.back());
          break;
      }
      return;
    }
    // A line without its first character (an empty one stands for "\n"), made once in the list it goes to.
    const std::string_view content = line.size() > 1 ? line.substr(1) : std::string_view("\n");
    if (kind == HunkBodyReader::Line::addition || kind == HunkBodyReader::Line::deletion) {
      if (last_ != Last::added && last_ != Last::deleted)
        hunk_.hunkContent.push_back(ChangeContent{0, st_.deletionIndex, 0, st_.additionIndex});
      auto& block = std::get<ChangeContent>(hunk_.hunkContent.back());
      if (kind == HunkBodyReader::Line::addition) {
        file_.additionLines.emplace_back(content);
        ++st_.additionIndex;
        ++block.additions;
        ++hunk_.additionLines;
        last_ = Last::added;
      } else {
        file_.deletionLines.emplace_back(content);
        ++st_.deletionIndex;
        ++block.deletions;
        ++hunk_.deletionLines;
        last_ = Last::deleted;
      }
    } else {
      if (last_ != Last::context) hunk_.hunkContent.push_back(ContextContent{0, st_.additionIndex, st_.deletionIndex});
      auto& block = std::get<ContextContent>(hunk_.hunkContent.back());
      file_.deletionLines.emplace_back(content);
      file_.additionLines.emplace_back(content);
      ++st_.deletionIndex;
      ++st_.additionIndex;
      ++block.lines;
      last_ = Last::context;
    }
  }

  // Completes the hunk being read, if any.
  void endHunk() {
    if (piece_ != Piece::hunk) return;
    piece_ = Piece::passedOver;
    reading_ = false;
    if (reader_->truncated()) {
      // The body holds fewer lines than the header announces (cut off, or a header that lies).
      if (throwOnError_) throw DiffParseError::truncatedPatch(std::string(hunkHeader_));
      file_.isDamaged = true;
    }
    Hunk& hunk = hunk_;
    FileDiffMetadata& file = file_;
    hunk.hunkSpecs = std::string(hunkHeader_);
    hunk.collapsedBefore = std::max<std::int64_t>(0, satSub(satSub(hunk.additionStart, 1), st_.previousHunkEnd));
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
    st_.previousHunkEnd = satSub(satAdd(hunk.additionStart, hunk.additionCount), 1);
    file.hunks.push_back(std::move(hunk));
  }

  struct Indexes {
    std::int64_t previousHunkEnd = 0;
    std::int64_t deletionIndex = 0;
    std::int64_t additionIndex = 0;
  };

  FileDiffMetadata file_;
  HeaderNotes notes_;
  Indexes st_;
  bool isGit_;
  bool throwOnError_;
  Piece piece_ = Piece::header;
  std::string_view hunkHeader_;
  Hunk hunk_;
  std::optional<HunkBodyReader> reader_;
  bool reading_ = false;
  Last last_ = Last::none;
};

bool startsHunkLine(std::string_view line) { return startsWith(line, "@@ "); }

bool isGitPatch(std::string_view text) { return startsWith(text, "diff --git") || text.find("\ndiff --git") != std::string_view::npos; }

// One file blob, read in one walk over its lines: the walk cuts it before every "@@ " line outside a hunk body, as
// the pieces of a hunk-by-hunk split.
std::optional<FileDiffMetadata> parseFileDiffValid(std::string_view blob, const std::optional<std::string>& cacheKey,
                                                   std::optional<bool> isGitDiff, bool throwOnError) {
  const bool isGit = isGitDiff ? *isGitDiff : isGitPatch(blob);
  FileReader reader(cacheKey, isGit, throwOnError);
  PieceWalk walk;
  detail::PatchLineCursor lines(blob);
  std::string_view line;
  while (true) {
    const std::size_t lineStart = lines.offset();
    if (!lines.next(line)) break;
    const std::size_t bytesLeft = blob.size() - lines.offset();
    if (walk.inBody(line)) {
      reader.line(line, false, bytesLeft);
      continue;
    }
    reader.line(line, lineStart > 0 && startsHunkLine(line), bytesLeft);
    walk.after(line);
  }
  return reader.finish();
}

// The name git's diffstat gives a renamed file: the leading directories and the trailing part (from a "/") that both
// names share written once, what differs as "{old => new}" between them ("old => new" when they share neither).
std::string statRenameName(std::string_view a, std::string_view b) {
  std::size_t prefix = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/') prefix = i + 1;
  }
  // From the ends (the position after the last byte included, where both read as the end), as far back as the
  // prefix's closing "/".
  std::size_t suffix = 0;
  const std::size_t floor = prefix > 0 ? prefix - 1 : 0;
  for (std::size_t ia = a.size(), ib = b.size(); ia >= floor && ib >= floor; --ia, --ib) {
    const char ca = ia < a.size() ? a[ia] : '\0', cb = ib < b.size() ? b[ib] : '\0';
    if (ca != cb) break;
    if (ca == '/') suffix = a.size() - ia;
    if (ia == 0 || ib == 0) break;
  }
  const std::size_t aMid = a.size() > prefix + suffix ? a.size() - prefix - suffix : 0;
  const std::size_t bMid = b.size() > prefix + suffix ? b.size() - prefix - suffix : 0;
  std::string out;
  if (prefix + suffix > 0) out.append(a.substr(0, prefix)).push_back('{');
  out.append(a.substr(prefix, aMid)).append(" => ").append(b.substr(prefix, bMid));
  if (prefix + suffix > 0) out.append("}").append(a.substr(a.size() - suffix));
  return out;
}

// A pure rename or copy carries no content, so nothing in its diff says whether the file is binary; a mailed
// patch's diffstat does ("<name> | Bin"). Such files are marked binary by their stat line (its name may be cut short
// at the front, after "...").
void markBinaryRenames(ParsedPatch& patch) {
  if (!patch.patchMetadata || patch.patchMetadata->find("| Bin") == std::string::npos) return;
  std::vector<std::string_view> binaryNames;
  detail::PatchLineCursor lines(*patch.patchMetadata);
  std::string_view line;
  while (lines.next(line)) {
    line = detail::withoutTerminator(line);
    const std::size_t bar = line.rfind(" | Bin");
    const std::size_t after = bar + 6;
    if (line.empty() || line[0] != ' ' || bar == std::string_view::npos || (after < line.size() && line[after] != ' '))
      continue;
    binaryNames.push_back(platform::trimmed(line.substr(0, bar)));
  }
  for (auto& f : patch.files) {
    if (f.isBinary || !f.hunks.empty() || !f.prevName ||
        (f.type != ChangeType::renamePure && f.type != ChangeType::copyPure))
      continue;
    const std::string shown = statRenameName(*f.prevName, f.name);
    for (const std::string_view name : binaryNames) {
      if (name == shown || (name.size() > 3 && name.starts_with("...") && shown.ends_with(name.substr(3)))) {
        f.isBinary = true;
        break;
      }
    }
  }
}

// Reads one patch a line at a time: the text before its first file is its metadata, and each file runs from a line
// that starts one (outside a hunk body) to the next. Inside a file the walk over the patch's lines is the one the
// file's own reading would make: past the file's first line both have seen a file header line, and neither is in a
// hunk body.
class PatchReader {
 public:
  // `text` runs from the patch's first line on (it may go on past the patch's end).
  PatchReader(std::string_view text, std::optional<std::string> prefix, bool isGit, bool throwOnError)
      : text_(text), prefix_(std::move(prefix)), isGit_(isGit), throwOnError_(throwOnError) {}

  // The patch's next line, `lineStart` its offset in the text, `inBody` when the walk has it inside a hunk body.
  void line(std::string_view line, std::size_t lineStart, bool inBody) {
    if (inBody) {
      if (file_) file_->bodyLine(line);
      return;
    }
    outsideBody(line, lineStart);
  }

  // The patch, which ends at offset `end` of the text.
  ParsedPatch finish(std::size_t end) {
    endFile();
    if (!inFiles_) metadataEnd_ = end;
    // A patch that begins with a file has no metadata.
    if (metadataEnd_ > 0 || !inFiles_) patch_.patchMetadata = std::string(text_.substr(0, metadataEnd_));
    markBinaryRenames(patch_);
    return std::move(patch_);
  }

 private:
  void outsideBody(std::string_view line, std::size_t lineStart) {
    const std::size_t bytesLeft = text_.size() - (lineStart + line.size());
    if (isGit_ ? isGitFileStart(line) : isPlainFileStart(line)) {
      endFile();
      if (!inFiles_) metadataEnd_ = lineStart;
      inFiles_ = true;
      std::optional<std::string> key;
      if (prefix_) key = *prefix_ + "-" + std::to_string(patch_.files.size());
      file_.emplace(key, isGit_, throwOnError_);
      file_->line(line, false, bytesLeft);
    } else if (file_) {
      file_->line(line, startsHunkLine(line), bytesLeft);
    }
  }

  void endFile() {
    if (file_) patch_.files.push_back(file_->finish());
    file_.reset();
  }

  std::string_view text_;
  std::optional<std::string> prefix_;
  bool isGit_;
  bool throwOnError_;
  ParsedPatch patch_;
  std::optional<FileReader> file_;
  std::size_t metadataEnd_ = 0;  // the metadata is the text before the first file
  bool inFiles_ = false;
};

ParsedPatch parsePatchContentValid(std::string_view text, const std::optional<std::string>& prefix, bool throwOnError) {
  PatchReader reader(text, prefix, isGitPatch(text), throwOnError);
  PieceWalk walk;
  detail::PatchLineCursor lines(text);
  std::string_view line;
  while (true) {
    const std::size_t lineStart = lines.offset();
    if (!lines.next(line)) break;
    const bool inBody = walk.inBody(line);
    reader.line(line, lineStart, inBody);
    if (!inBody) walk.after(line);
  }
  return reader.finish(text.size());
}

// Mailed patches in one walk over their lines: a patch ends before an mbox "From" line outside a hunk body, where the
// walk starts again as the next patch's own walk would. Whether a patch is a git patch (a line of it begins
// "diff --git") is known only at its end: each is read as one, and one that turns out not to be is read again as a
// plain patch (reading it as a git patch started no file, so it cost little).
//
// Each patch is repaired on its own, so that one ill-formed byte costs a copy of its patch only: a patch is read as it
// stands until a line with an ill-formed byte, and from there no longer; at its end it is read again from its
// repaired copy. Where the walk cuts is the same in both texts: an ill-formed sequence holds no ASCII byte (no line
// feed, nothing of an mbox "From" line or of a hunk header's counts), so lines, and what their first bytes tell, are
// the same in both.
std::vector<ParsedPatch> parseMailedPatches(std::string_view input, const std::optional<std::string>& prefix,
                                            bool throwOnError) {
  std::vector<ParsedPatch> out;
  std::size_t patchStart = 0;
  bool sawGitLine = false;
  // The next ill-formed byte at or after the lines walked so far (the input's size when there is none), and whether
  // the current patch holds one.
  std::size_t illFormed = platform::wellFormedUtf8End(input, 0);
  bool repairPatch = false;
  const auto keyOf = [&]() -> std::optional<std::string> {
    if (prefix) return *prefix + "-" + std::to_string(out.size());
    return std::nullopt;
  };
  std::optional<PatchReader> reader;
  reader.emplace(input, keyOf(), true, throwOnError);
  const auto endPatch = [&](std::size_t end) {
    const std::string_view text = input.substr(patchStart, end - patchStart);
    if (repairPatch) {
      const std::string repaired = platform::repairedUtf8(text);
      try {
        out.push_back(parsePatchContentValid(repaired, keyOf(), throwOnError));
      } catch (const DiffParseError&) {
        if (throwOnError) throw;
      }
    } else if (sawGitLine) {
      out.push_back(reader->finish(end - patchStart));
    } else {
      out.push_back(parsePatchContentValid(text, keyOf(), throwOnError));
    }
  };
  PieceWalk walk;
  detail::PatchLineCursor lines(input);
  std::string_view line;
  while (true) {
    const std::size_t lineStart = lines.offset();
    if (!lines.next(line)) break;
    const bool inBody = walk.inBody(line);
    if (!inBody && lineStart > 0 && detail::isMboxFromLine(line)) {
      endPatch(lineStart);
      patchStart = lineStart;
      sawGitLine = false;
      repairPatch = false;
      walk = PieceWalk();
      reader.emplace(input.substr(patchStart), keyOf(), true, throwOnError);
    }
    if (illFormed < lines.offset()) {
      // The line holds an ill-formed byte (a sequence never spans a line feed): its patch is read repaired.
      repairPatch = true;
      illFormed = platform::wellFormedUtf8End(input, lines.offset());
    }
    if (!repairPatch) {
      sawGitLine = sawGitLine || startsWith(line, "diff --git");
      reader->line(line, lineStart - patchStart, inBody);
    }
    // The walk goes on over a patch that is read repaired: where its hunk bodies end is where the patch ends.
    if (!inBody) walk.after(line);
  }
  endPatch(input.size());
  return out;
}

}  // namespace

std::vector<ParsedPatch> parsePatchFiles(std::string_view input, const std::optional<std::string>& prefix, bool throwOnError) {
  return parseMailedPatches(input, prefix, throwOnError);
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
