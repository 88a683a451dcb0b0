#include "App/Markdown/CommitLinks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orvek {

namespace {

// Byte classes: 0 not a run character, 1 a digit, 2 a letter a-f, 3 any other run character.
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = 2;
  for (int c = 'g'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = 3;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = 3;
  t[static_cast<std::size_t>('_')] = 3;
  return t;
}();

// The same classes as single bits, so a run's classes can be collected with one OR per byte.
constexpr std::uint8_t kDigitBit = 1, kHexLetterBit = 2, kOtherBit = 4;
constexpr std::array<std::uint8_t, 256> kClassBit = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = kClass[c] == 1 ? kDigitBit : kClass[c] == 2 ? kHexLetterBit : kClass[c] == 3 ? kOtherBit : 0;
  }
  return t;
}();

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Position of the first ASCII digit at or after `from`, or text.size().
std::size_t nextDigit(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::size_t n = text.size();
  std::size_t i = from;
  while (i + 8 <= n) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    // The high bit of a byte is set here exactly when the byte is 0x30...0x39: below 0x3A, at least 0x30, and
    // under 0x80. No byte's arithmetic carries into its neighbour.
    const std::uint64_t low7 = x & (kOnes * 0x7F);
    const std::uint64_t digits = (kOnes * (0x7F + 0x3A) - low7) & ~x & (low7 + kOnes * (0x7F - 0x2F)) & kHighs;
    if (digits != 0) break;
    i += 8;
  }
  while (i < n && !isDigit(text[i])) ++i;
  return i;
}

std::uint8_t classOf(char c) { return kClass[static_cast<unsigned char>(c)]; }
bool isRunChar(char c) { return classOf(c) != 0; }

bool isHashRun(std::string_view run) {
  const std::size_t n = run.size();
  if (!((n >= 7 && n <= 12) || n == 40)) return false;
  bool digit = false;
  bool letter = false;
  for (char c : run) {
    const std::uint8_t k = classOf(c);
    if (k == 3) return false;
    digit |= k == 1;
    letter |= k == 2;
  }
  return digit && letter;
}

std::size_t judgeHashRun(std::string_view text, std::size_t from, std::size_t digit, std::size_t& start,
                         bool& isHash);

// Calls f(start, length) for each maximal run of run characters in `text` that is a commit hash. Every hash holds a
// digit, so the scan goes from digit to digit and judges only the runs around them.
template <typename F>
void forEachHashRun(std::string_view text, F&& f) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t digit = nextDigit(text, i);
    if (digit >= n) return;
    std::size_t start = 0;
    bool hash = false;
    const std::size_t end = judgeHashRun(text, i, digit, start, hash);
    if (hash) f(start, end - start);
    i = end;
  }
}

// A hash is linked unless it is part of a path, reference or longer token: preceded by "#", "%", "&", "-", "/", a
// backslash or a single "." (a ".." range keeps it), or followed by "%", "-", "/", "@", a backslash, or "." and
// another run character.
bool linkable(std::string_view text, std::size_t start, std::size_t length) {
  if (start > 0) {
    const char p = text[start - 1];
    if (p == '#' || p == '%' || p == '&' || p == '-' || p == '/' || p == '\\') return false;
    if (p == '.' && !(start > 1 && text[start - 2] == '.')) return false;
  }
  const std::size_t end = start + length;
  if (end < text.size()) {
    const char c = text[end];
    if (c == '%' || c == '-' || c == '/' || c == '@' || c == '\\') return false;
    if (c == '.' && end + 1 < text.size() && isRunChar(text[end + 1])) return false;
  }
  return true;
}

}  // namespace

std::size_t judgeHashRunAt(std::string_view text, std::size_t from, std::size_t digit, bool& isHash) {
  std::size_t start = 0;
  return judgeHashRun(text, from, digit, start, isHash);
}

namespace {

// judgeHashRunAt, telling where the run starts as well.
std::size_t judgeHashRun(std::string_view text, std::size_t from, std::size_t digit, std::size_t& start,
                         bool& isHash) {
  const std::size_t n = text.size();
  start = digit;
  while (start > from && classOf(text[start - 1]) != 0) --start;
  // One pass over the run: its length and, as bits, whether it holds a digit, a letter a-f, another character.
  std::uint8_t seen = 0;
  std::size_t end = start;
  for (; end < n; ++end) {
    const std::uint8_t bit = kClassBit[static_cast<unsigned char>(text[end])];
    if (bit == 0) break;
    seen |= bit;
  }
  const std::size_t len = end - start;
  isHash = seen == (kDigitBit | kHexLetterBit) && ((len >= 7 && len <= 12) || len == 40);
  return end;
}

}  // namespace

bool textContainsCommitHash(std::string_view text) {
  // Every hash holds a digit, so the scan jumps from digit to digit (eight bytes at a time between them) and looks
  // only at the runs around them. Runs before `i` have been judged; `i` never points into the middle of a run.
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t digit = nextDigit(text, i);
    if (digit >= n) return false;
    bool hash = false;
    i = judgeHashRunAt(text, i, digit, hash);
    if (hash) return true;
  }
  return false;
}

std::string linkifyCommitHashes(std::string_view markdown) {
  std::string out;
  appendLinkingCommitHashes(out, markdown);
  return out;
}

void appendLinkingCommitHashes(std::string& out, std::string_view markdown) {
  std::size_t copied = 0;
  forEachHashRun(markdown, [&](std::size_t start, std::size_t length) {
    if (!linkable(markdown, start, length)) return;
    out.append(markdown.substr(copied, start - copied));
    const std::string_view run = markdown.substr(start, length);
    out.append("[").append(run).append("](").append(kCommitLinkScheme).append(":").append(run).append(")");
    copied = start + length;
  });
  out.append(markdown.substr(copied));
}

bool isCommitHash(std::string_view text) {
  for (char c : text) {
    const std::uint8_t k = classOf(c);
    if (k != 1 && k != 2) return false;
  }
  return isHashRun(text);
}

std::optional<std::string> commitHash(std::string_view commitLinkURL) {
  if (commitLinkURL.size() <= kCommitLinkScheme.size() || commitLinkURL.substr(0, kCommitLinkScheme.size()) != kCommitLinkScheme ||
      commitLinkURL[kCommitLinkScheme.size()] != ':') {
    return std::nullopt;
  }
  const std::string_view candidate = commitLinkURL.substr(kCommitLinkScheme.size() + 1);
  if (!isCommitHash(candidate)) return std::nullopt;
  return std::string(candidate);
}

}  // namespace orvek
