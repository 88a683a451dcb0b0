#include "App/Markdown/MarkdownStreaming.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace orvek::MarkdownStreaming {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A line that opens a code fence or closes one: up to three spaces, then three or more backticks or tildes.
bool isFenceLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return false;
  const char c = line[i];
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  return n >= 3;
}

bool isBlank(std::string_view line) {
  for (const char c : line) {
    if (!isSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A line that starts a block of its own: a list item, a heading, a quote or a table row.
bool startsBlock(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size()) return false;
  const char c = line[i];
  if (c == '#' || c == '>' || c == '|') return true;
  if ((c == '-' || c == '*' || c == '+') && i + 1 < line.size() && line[i + 1] == ' ') return true;
  std::size_t digits = 0;
  while (i + digits < line.size() && line[i + digits] >= '0' && line[i + digits] <= '9' && digits < 10) ++digits;
  return digits > 0 && i + digits + 1 < line.size() && (line[i + digits] == '.' || line[i + digits] == ')') &&
         line[i + digits + 1] == ' ';
}

struct Opener {
  char c;
  std::size_t length;
  std::size_t at;  // where the run starts in the text
};

// The text with its open spans closed, or nothing when that is the text as it is.
std::optional<std::string> finishOnce(std::string_view text) {
  // Where the last block starts, and whether the text ends inside a code fence.
  bool inFence = false;
  std::size_t blockStart = 0;
  for (std::size_t lineStart = 0; lineStart <= text.size();) {
    const auto end = text.find('\n', lineStart);
    const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (isFenceLine(line)) {
      inFence = !inFence;
      blockStart = lineEnd;
    } else if (!inFence && end != std::string_view::npos && isBlank(line)) {
      blockStart = lineEnd;  // a blank line ends the paragraph before it
    } else if (!inFence && startsBlock(line)) {
      blockStart = lineStart;
    }
    if (end == std::string_view::npos) break;
    lineStart = end + 1;
  }
  if (inFence) return std::nullopt;

  std::size_t contentEnd = text.size();
  while (contentEnd > blockStart && isSpace(static_cast<unsigned char>(text[contentEnd - 1]))) --contentEnd;
  std::vector<Opener> open;
  // Where the runs start that end the text with nothing after them yet (only white space between them), closing
  // nothing.
  std::optional<std::size_t> trailingRun;
  bool closerArriving = false;              // the text ends in the first part of a closer
  std::size_t openCode = 0;  // the length of a code span's opening run that has no closer yet
  std::size_t codeAt = 0;
  const auto at = [&](std::size_t i) -> unsigned char { return i < text.size() ? text[i] : '\n'; };
  for (std::size_t i = blockStart; i < text.size();) {
    const unsigned char c = text[i];
    if (c == '\\' && i + 1 < text.size() && isPunct(at(i + 1))) {
      trailingRun.reset();
      i += 2;
      continue;
    }
    std::size_t n = 1;
    while (i + n < text.size() && text[i + n] == static_cast<char>(c)) ++n;
    if (c == '`') {
      // A code span: on to the next run of exactly as many backticks, else open to the end.
      std::size_t j = i + n;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] != '`') {
          ++j;
          continue;
        }
        std::size_t m = 1;
        while (j + m < text.size() && text[j + m] == '`') ++m;
        if (m == n) {
          closed = true;
          break;
        }
        j += m;
      }
      if (!closed) {
        openCode = n;
        codeAt = i;
        break;
      }
      trailingRun.reset();
      i = j + n;
      continue;
    }
    if (c != '*' && c != '_' && c != '~') {
      if (!isSpace(c)) trailingRun.reset();
      ++i;
      continue;
    }
    const unsigned char before = i == 0 ? '\n' : text[i - 1];
    const unsigned char after = at(i + n);
    const bool left = !isSpace(after) && (!isPunct(after) || isSpace(before) || isPunct(before));
    const bool right = !isSpace(before) && (!isPunct(before) || isSpace(after) || isPunct(after));
    const bool canOpen = c == '_' ? left && (!right || isPunct(before)) : left;
    const bool canClose = c == '_' ? right && (!left || isPunct(after)) : right;
    // A closer takes its opener's delimiters from the nearest opener of its kind; the spans opened inside the one
    // it closes stay text, as the parser leaves them. A closer shorter than its opener that ends the text is still
    // arriving: the rest of it is written below.
    std::size_t rest = n;
    while (canClose && rest > 0) {
      std::size_t match = open.size();
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k].c == static_cast<char>(c)) {
          match = k;
          break;
        }
      }
      if (match == open.size()) break;
      open.resize(match + 1);
      Opener& opener = open.back();
      if (rest < opener.length && i + n == text.size()) {
        opener.length -= rest;
        rest = 0;
        closerArriving = true;
        break;
      }
      const std::size_t used = rest < opener.length ? rest : opener.length;
      rest -= used;
      opener.length -= used;
      if (opener.length == 0) open.pop_back();
    }
    if (rest > 0 && canOpen && (c != '~' || n <= 2)) open.push_back({static_cast<char>(c), rest, i + (n - rest)});
    // Nothing after it yet: whatever it becomes, it is no text of the reply's.
    // (Three or more alone on their line are a thematic break.)
    const bool breakLine = n >= 3 && c != '~' && (i == 0 || text[i - 1] == '\n');
    if (rest == n && (isSpace(before) || isPunct(before)) && !breakLine) {
      if (!trailingRun) trailingRun = i;
    } else {
      trailingRun.reset();
    }
    i += n;
  }
  if (openCode > 0) trailingRun.reset();
  if (open.empty() && openCode == 0 && !trailingRun) return std::nullopt;

  // The closers go before trailing white space, where they close what precedes them.
  std::string out(text.substr(0, contentEnd));
  if (trailingRun && openCode == 0) {
    out.erase(*trailingRun);
    while (!open.empty() && open.back().at >= *trailingRun) open.pop_back();
  }
  // An opener with nothing after it yet is left out (its closer would make it a run of markers).
  if (openCode > 0 && codeAt + openCode >= out.size()) {
    out.erase(codeAt);
    openCode = 0;
  }
  // A closer written after a backtick would join it into a longer run that closes nothing: such a span stays open.
  if (openCode > 0 && !out.empty() && out.back() == '`') openCode = 0;
  const bool codeClosed = openCode > 0;
  if (codeClosed) {
    out.append(openCode, '`');
  } else {
    while (!open.empty() && open.back().at + open.back().length >= out.size()) {
      out.erase(open.back().at);
      open.pop_back();
    }
  }
  std::string tail(text.substr(contentEnd));
  while (out.size() > blockStart && isSpace(static_cast<unsigned char>(out.back()))) {
    tail.insert(tail.begin(), out.back());
    out.pop_back();
  }
  // Closers close only after the text they follow: after white space or another marker (a thematic break, say)
  // they would be markers themselves, so the spans are left as they are.
  const unsigned char last = out.size() > blockStart ? out.back() : '\n';
  if (!closerArriving && !codeClosed && (isSpace(last) || last == '*' || last == '_' || last == '~' || last == '`')) {
    open.clear();
  }
  for (std::size_t k = open.size(); k-- > 0;) out.append(open[k].length, open[k].c);
  out += tail;
  return out;
}

}  // namespace

std::string finishOpenSpans(std::string_view text) {
  // Leaving out a marker with nothing after it can leave another one at the end: again until nothing changes.
  std::optional<std::string> changed = finishOnce(text);
  if (!changed) return std::string(text);
  std::string shown = std::move(*changed);
  for (int pass = 0; pass < 16; ++pass) {
    std::optional<std::string> again = finishOnce(shown);
    if (!again || *again == shown) break;
    shown = std::move(*again);
  }
  return shown;
}

}  // namespace orvek::MarkdownStreaming
