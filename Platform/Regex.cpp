#include "Platform/Regex.h"

#include "Platform/Text.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <map>
#include <mutex>

namespace platform {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Rewrites the ICU escapes that PCRE2 spells differently.
std::string translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 8);
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c != '\\' || i + 1 >= p.size()) {
      out.push_back(c);
      continue;
    }
    char e = p[i + 1];
    std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits && [&] {
          for (std::size_t k = 0; k < digits; ++k)
            if (i + 2 + k >= p.size() || !isHex(p[i + 2 + k])) return false;
          return true;
        }()) {
      out += "\\x{";
      out.append(p.substr(i + 2, digits));
      out += "}";
      i += 1 + digits;
      continue;
    }
    out.push_back(c);
    out.push_back(e);
    ++i;
  }
  return out;
}

// "(?=^X)Y" and "^(?=X)Y" match the same positions, but PCRE2 only skips ahead to line starts when the pattern
// itself begins with "^"; without that it tries every position of the text. Hoist the anchor when the leading
// look-ahead has no top-level alternation.
std::string hoistLeadingAnchor(const std::string& p) {
  if (p.rfind("(?=^", 0) != 0) return p;
  int depth = 0;
  bool inClass = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
      else if (i + 2 < p.size() && p[i + 1] == '^' && p[i + 2] == ']') i += 2;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return "^(?=" + p.substr(4);
    } else if (c == '|' && depth == 1) {
      return p;
    }
  }
  return p;
}

// Maps UTF-16 offsets of a QString to UTF-8 byte offsets of the same text, walking forward from the last
// position asked for (matches come in order, so the walk is linear over a whole search).
class OffsetMapper {
 public:
  OffsetMapper(const QString& s, bool ascii) : s_(s), ascii_(ascii) {}

  std::size_t toUtf8(qsizetype u16) {
    if (ascii_) return static_cast<std::size_t>(u16);
    if (u16 < u16_) {
      u16_ = 0;
      u8_ = 0;
    }
    const QChar* d = s_.constData();
    const qsizetype n = s_.size();
    while (u16_ < u16 && u16_ < n) {
      char16_t c = d[u16_].unicode();
      if (QChar::isHighSurrogate(c) && u16_ + 1 < n && QChar::isLowSurrogate(d[u16_ + 1].unicode())) {
        u16_ += 2;
        u8_ += 4;
      } else {
        u16_ += 1;
        u8_ += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
      }
    }
    return u8_;
  }

 private:
  const QString& s_;
  bool ascii_;
  qsizetype u16_ = 0;
  std::size_t u8_ = 0;
};

// The text as searched. Invalid UTF-8 is repaired with the platform's rule first (one U+FFFD per maximal
// ill-formed sequence); Qt's own decoder would put one U+FFFD per byte, and the byte ranges would not refer to the
// repaired text that callers see.
struct Subject {
  QString q;
  std::string repaired;
  std::string_view utf8;
  bool ascii = false;
  explicit Subject(std::string_view text) : utf8(text) {
    ascii = isAscii(text);
    if (!ascii && !isValidUtf8(text)) {
      repaired = repairedUtf8(text);
      utf8 = repaired;
    }
    q = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  }
};

[[noreturn]] void failLimit(const std::string& pattern, const QString& subject) {
  throw RegexLimitError("regular expression \"" + pattern + "\" hit the matching engine's limit on a text of " +
                        std::to_string(subject.size()) + " UTF-16 units");
}

}  // namespace

struct Regex::Impl {
  QRegularExpression re;
  std::string pattern;
  std::string translated;
  int captures = 0;

  RegexMatch convert(const QRegularExpressionMatch& m, OffsetMapper& mapper) const {
    RegexMatch out;
    const int n = captures + 1;
    out.utf8Ranges.resize(static_cast<std::size_t>(n));
    out.utf16Ranges.resize(static_cast<std::size_t>(n));
    // Map the whole match first so the mapper walks forward; groups inside it then map cheaply.
    for (int i = 0; i < n; ++i) {
      qsizetype s = m.capturedStart(i);
      if (s < 0) continue;
      qsizetype e = m.capturedEnd(i);
      out.utf16Ranges[static_cast<std::size_t>(i)] = OffsetRange{static_cast<std::size_t>(s), static_cast<std::size_t>(e)};
      std::size_t b8 = mapper.toUtf8(s);
      std::size_t e8 = mapper.toUtf8(e);
      out.utf8Ranges[static_cast<std::size_t>(i)] = OffsetRange{b8, e8};
    }
    // Leave the mapper at the match start for the next, later match.
    if (out.utf16Ranges[0]) mapper.toUtf8(static_cast<qsizetype>(out.utf16Ranges[0]->begin));
    return out;
  }

  // Iterates matches ICU-style: after an empty match the next search starts one character later.
  template <class F>
  void iterate(const Subject& subj, qsizetype from, F&& f) const {
    OffsetMapper mapper(subj.q, subj.ascii);
    const qsizetype n = subj.q.size();
    qsizetype pos = from;
    while (pos <= n) {
      // The subject comes from QString::fromUtf8 and is always valid UTF-16; without this option PCRE2 would
      // re-validate the whole subject on every call, which makes listing matches quadratic.
      QRegularExpressionMatch m =
          re.match(subj.q, pos, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
      if (!m.hasMatch()) {
        // A failed search of a valid expression is "no match" unless the engine gave up (a limit hit).
        if (!m.isValid()) failLimit(pattern, subj.q);
        return;
      }
      qsizetype s = m.capturedStart(0), e = m.capturedEnd(0);
      if (!f(convert(m, mapper))) return;
      if (e > s) {
        pos = e;
      } else {
        if (e >= n) return;
        pos = e + 1;
        if (pos < n && subj.q.at(pos - 1).isHighSurrogate() && subj.q.at(pos).isLowSurrogate()) ++pos;
      }
    }
  }
};

std::optional<std::string_view> RegexMatch::group(std::string_view text, std::size_t i) const {
  if (i >= utf8Ranges.size() || !utf8Ranges[i]) return std::nullopt;
  std::size_t b = std::min(utf8Ranges[i]->begin, text.size());
  std::size_t e = std::min(std::max(utf8Ranges[i]->end, b), text.size());
  return text.substr(b, e - b);
}

Regex::Regex(std::string_view pattern, unsigned options)
    : pattern_(pattern), options_(options), impl_(std::make_unique<Impl>()) {
  impl_->pattern = pattern_;
  impl_->translated = "(*ANY)" + hoistLeadingAnchor(translate(pattern));
  QRegularExpression::PatternOptions qo = QRegularExpression::UseUnicodePropertiesOption;
  if (options & caseInsensitive) qo |= QRegularExpression::CaseInsensitiveOption;
  if (options & allowCommentsAndWhitespace) qo |= QRegularExpression::ExtendedPatternSyntaxOption;
  if (options & dotMatchesLineSeparators) qo |= QRegularExpression::DotMatchesEverythingOption;
  if (options & anchorsMatchLines) qo |= QRegularExpression::MultilineOption;
  impl_->re = QRegularExpression(QString::fromStdString(impl_->translated), qo);
  if (!impl_->re.isValid()) {
    throw RegexError("invalid regular expression \"" + pattern_ + "\": " + impl_->re.errorString().toStdString(),
                     impl_->re.patternErrorOffset());
  }
  impl_->re.optimize();
  impl_->captures = impl_->re.captureCount();
}

Regex::~Regex() = default;

std::shared_ptr<const Regex> Regex::shared(std::string_view pattern, unsigned options) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, unsigned>, std::shared_ptr<const Regex>, std::less<>> cache;
  std::pair<std::string, unsigned> key(std::string(pattern), options);
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Compile outside the lock; a racing thread may compile too, the first stored wins.
  auto compiled = std::make_shared<const Regex>(pattern, options);
  std::lock_guard lock(mutex);
  auto [it, inserted] = cache.emplace(std::move(key), std::move(compiled));
  return it->second;
}

int Regex::captureCount() const { return impl_->captures; }

std::string Regex::translatedPattern() const { return impl_->translated; }

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t from) const {
  Subject subj(text);
  if (from > subj.utf8.size()) return std::nullopt;
  qsizetype start = 0;
  if (from > 0) {
    if (subj.ascii) {
      start = static_cast<qsizetype>(from);
    } else {
      start = static_cast<qsizetype>(utf16OffsetFromUtf8(subj.utf8, from));
    }
  }
  std::optional<RegexMatch> result;
  impl_->iterate(subj, start, [&](RegexMatch&& m) {
    result = std::move(m);
    return false;
  });
  return result;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
  std::vector<RegexMatch> out;
  Subject subj(text);
  impl_->iterate(subj, 0, [&](RegexMatch&& m) {
    out.push_back(std::move(m));
    return true;
  });
  return out;
}

void Regex::forEachMatch(std::string_view text, const std::function<bool(const RegexMatch&)>& f) const {
  Subject subj(text);
  impl_->iterate(subj, 0, [&](RegexMatch&& m) { return f(m); });
}

std::size_t Regex::numberOfMatches(std::string_view text) const {
  std::size_t n = 0;
  Subject subj(text);
  impl_->iterate(subj, 0, [&](RegexMatch&&) {
    ++n;
    return true;
  });
  return n;
}

bool Regex::matchesEntirely(std::string_view text) const {
  // "(*ANY)" must stay in front, outside the anchoring group.
  // In comments mode a trailing "#" comment must not swallow the closing parenthesis.
  const std::string body = impl_->translated.substr(6) + ((options_ & allowCommentsAndWhitespace) ? "\n" : "");
  QRegularExpression anchored(QString::fromStdString("(*ANY)\\A(?:" + body + ")\\z"), impl_->re.patternOptions());
  Subject subj(text);
  QRegularExpressionMatch m = anchored.match(subj.q);
  if (!m.hasMatch() && !m.isValid()) failLimit(pattern_, subj.q);
  return m.hasMatch();
}

std::string Regex::expandTemplate(std::string_view text, const RegexMatch& match, std::string_view templ) const {
  std::string out;
  const std::size_t groups = match.rangeCount();
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    if (c == '\\' && i + 1 < templ.size()) {
      out.push_back(templ[++i]);
      continue;
    }
    if (c == '$' && i + 1 < templ.size()) {
      if (templ[i + 1] >= '0' && templ[i + 1] <= '9') {
        // Take as many digits as still name an existing group (the first digit always counts).
        std::size_t j = i + 1;
        std::size_t number = static_cast<std::size_t>(templ[j] - '0');
        ++j;
        while (j < templ.size() && templ[j] >= '0' && templ[j] <= '9') {
          std::size_t next = number * 10 + static_cast<std::size_t>(templ[j] - '0');
          if (next >= groups) break;
          number = next;
          ++j;
        }
        if (auto g = match.group(text, number)) out.append(*g);
        i = j - 1;
        continue;
      }
      if (templ[i + 1] == '{') {
        auto close = templ.find('}', i + 2);
        if (close != std::string_view::npos) {
          QString name = QString::fromUtf8(templ.data() + i + 2, static_cast<qsizetype>(close - i - 2));
          const QStringList names = impl_->re.namedCaptureGroups();
          for (qsizetype k = 0; k < names.size(); ++k) {
            if (names[k] == name) {
              if (auto g = match.group(text, static_cast<std::size_t>(k))) out.append(*g);
              break;
            }
          }
          i = close;
          continue;
        }
      }
    }
    out.push_back(c);
  }
  return out;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view templ) const {
  std::string repairedStorage;
  std::string_view subject = text;
  if (!isValidUtf8(text)) {
    repairedStorage = repairedUtf8(text);
    subject = repairedStorage;
  }
  std::string out;
  std::size_t last = 0;
  Subject subj(subject);
  impl_->iterate(subj, 0, [&](RegexMatch&& m) {
    auto r = *m.utf8Ranges[0];
    out.append(subject.substr(last, r.begin - last));
    out += expandTemplate(subject, m, templ);
    last = r.end;
    return true;
  });
  out.append(subject.substr(last));
  return out;
}

std::string Regex::escapedPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else {
      if (std::string_view("\\^$.|?*+()[]{}-/#& ").find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::string Regex::escapedTemplate(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '$') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform
