/*
 * Writes review comments as quoted blocks in a plain-text draft, reads such a draft back into
 * comments, and picks the conversation a comment goes to. A target's message() gives a quoted head
 * line, an optional highlight line and the comment, and appending() joins that block to a draft.
 * parse() then relies on the quote prefix alone to see where each comment begins. The text is the
 * only link between the two directions, so a change to the prefixes or to the reference format has
 * to be made in both the writing and the reading code.
 */
#include "AppCore/Git/DiffReviewDrafts.h"

#include <algorithm>
#include <charconv>

#include <QtCore/QUuid>

#include "AppCore/DirectoryRecents.h"
#include "Platform/Regex.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr std::string_view kQuotePrefix = "> ";
constexpr std::string_view kHighlightPrefix = "\u2605 ";

std::string newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string linePart(const std::optional<DiffLineRange>& lines) {
  if (!lines) return {};
  if (lines->lower == lines->upper) return ":" + std::to_string(lines->lower);
  return ":" + std::to_string(lines->lower) + "-" + std::to_string(lines->upper);
}

// The first `count` characters of text.
std::string_view prefixCharacters(std::string_view text, std::size_t count) {
  // Steps by grapheme, so a cut never splits a multi-byte or combined character. Shorter text
  // comes back whole.
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end = platform::nextGraphemeBoundary(text, end);
  return text.substr(0, end);
}

// Text longer than `limit` characters cut to limit - 3 characters and "...".
std::string cut(std::string_view text, std::size_t limit) {
  if (platform::graphemeCount(text) <= limit) return std::string(text);
  // The limit must be at least 3, or the unsigned subtraction wraps. With a limit of 60, a text of
  // 61 characters becomes 57 plus the dots.
  return std::string(prefixCharacters(text, limit - 3)) + "...";
}

// Gives at least one line, even for empty text, and a final line break adds an empty last line.
// The views point into the given text.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool isQuoted(std::string_view line) { return line.substr(0, kQuotePrefix.size()) == kQuotePrefix; }

std::optional<std::int64_t> decimal(const std::optional<std::string_view>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number that fits 64 bits; overflow or leftover characters give
  // nothing.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<DiffLineRange> lineRange(const std::optional<std::string_view>& first,
                                       const std::optional<std::string_view>& last) {
  auto lower = decimal(first);
  if (!lower) return std::nullopt;
  auto upper = decimal(last);
  // The upper end never falls below the lower: "9-3" becomes 9 to 9, as does a 9 without a second
  // number.
  return DiffLineRange{*lower, upper ? std::max(*lower, *upper) : *lower};
}

// A draft ends in one of these when the writer left line breaks or spaces behind.
constexpr std::string_view kTrailingBreaks[] = {" ", "\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};

// Takes one ending off per pass and starts over until none matches, so mixed endings all go and a
// multi-byte separator is removed as a unit.
std::string_view withoutTrailingBreaks(std::string_view text) {
  bool removed = true;
  while (removed && !text.empty()) {
    removed = false;
    for (auto end : kTrailingBreaks) {
      if (text.size() >= end.size() && text.substr(text.size() - end.size()) == end) {
        text.remove_suffix(end.size());
        removed = true;
        break;
      }
    }
  }
  return text;
}

// Horizontal white space off both ends, then trailing "/" while longer than one character.
std::string normalizedDirectory(std::string_view text) {
  return DirectoryRecents::normalize(platform::trimmed(text, platform::CharacterSet::whitespaces));
}

bool isInside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return false;
  // The added slash keeps "/work/app2" from counting as inside "/work/app". The root already ends
  // in one.
  const std::string prefix = outer == "/" ? "/" : outer + "/";
  return inner.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

DiffCommentTarget DiffCommentTarget::file(const std::string& path, const std::optional<DiffLineRange>& lines,
                                          std::string snippet, std::optional<std::string> highlight) {
  return {newID(), path + linePart(lines), std::move(snippet), std::move(highlight)};
}

DiffCommentTarget DiffCommentTarget::commit(const GitCommitMessage& commit, const std::optional<DiffLineRange>& lines,
                                            std::string snippet) {
  // Gives for example "commit 1a2b3c4d:5 (Fix login)"; fromHeader() recognises a commit by the
  // leading word, the hex hash and the opening bracket.
  std::string reference = "commit " + std::string(prefixCharacters(commit.hash, 8)) + linePart(lines) + " (" +
                          cut(commit.subject, 40) + ")";
  return {newID(), std::move(reference), std::move(snippet), std::nullopt};
}

DiffCommentTarget DiffCommentTarget::withReference(std::string reference, std::string snippet,
                                                   std::optional<std::string> highlight) {
  return {newID(), std::move(reference), std::move(snippet), std::move(highlight)};
}

std::string DiffCommentTarget::headLine() const {
  std::string out = std::string(kQuotePrefix) + reference;
  for (auto line : splitLines(snippet)) {
    if (line.empty()) continue;
    auto first = platform::trimmed(line, platform::CharacterSet::whitespaces);
    if (!first.empty()) out += ": " + cut(first, 60);
    // Only the first non-empty line is considered. If it holds nothing but white space, no excerpt
    // is added and later lines are not tried.
    break;
  }
  return out;
}

std::string DiffCommentTarget::quote() const {
  std::string out = headLine();
  if (highlight) out += "\n" + std::string(kQuotePrefix) + std::string(kHighlightPrefix) + *highlight;
  return out;
}

std::string DiffCommentTarget::message(std::string_view comment) const {
  return quote() + "\n" + std::string(platform::trimmed(comment));
}

DiffDraftComment::Subject DiffDraftComment::Subject::fromHeader(std::string_view rawHeader) {
  // Match ranges refer to the repaired text, so the groups are read from it.
  const std::string header = platform::repairedUtf8(rawHeader);
  static const auto commitPattern = platform::Regex::shared(R"(^commit ([0-9a-fA-F]{4,40})(?::(\d+)(?:-(\d+))?)? \()");
  static const auto filePattern = platform::Regex::shared(R"(^(.+?):(\d+)(?:-(\d+))?(?=: |$))");
  try {
    // The commit form goes first, since whatever it does not match is read as a file.
    if (auto m = commitPattern->firstMatch(header)) {
      return commit(std::string(*m->group(header, 1)), lineRange(m->group(header, 2), m->group(header, 3)));
    }
    if (auto m = filePattern->firstMatch(header)) {
      return file(std::string(*m->group(header, 1)), lineRange(m->group(header, 2), m->group(header, 3)));
    }
  } catch (const platform::RegexLimitError&) {
    // A header the matcher gives up on names no line range; it still names its place.
  }
  // Without line numbers the place ends at the first ": ", so "README.md: Intro" names
  // "README.md".
  auto colon = header.find(": ");
  return file(colon == std::string::npos ? header : header.substr(0, colon));
}

namespace DiffDraftText {

std::string appending(std::string_view block, std::string_view draft) {
  auto kept = withoutTrailingBreaks(draft);
  if (kept.empty()) return std::string(block);
  std::string out(kept);
  // The blank line matters when the draft ends in a quoted line: without it the new block would
  // join that run and not count as a comment of its own.
  out += "\n\n";
  out += block;
  return out;
}

// Counts runs of neighbouring quoted lines, not the lines themselves, so a head line with its
// highlight line counts once.
std::int64_t commentCount(std::string_view draft) {
  if (draft.empty()) return 0;
  std::int64_t count = 0;
  bool inRun = false;
  for (auto line : splitLines(draft)) {
    const bool quoted = isQuoted(line);
    if (quoted && !inRun) ++count;
    inRun = quoted;
  }
  return count;
}

// The first quoted line of a run is the header, and the unquoted lines up to the next run are the
// comment's text. Text before the first quote belongs to no comment and is dropped.
std::vector<DiffDraftComment> parse(std::string_view draft) {
  std::vector<DiffDraftComment> out;
  std::optional<DiffDraftComment::Subject> subject;
  std::optional<std::string> highlight;
  std::vector<std::string_view> text;
  bool previousQuoted = false;
  // Reads `subject` without a check, so it may be called only once a header has been seen.
  auto finish = [&] {
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0) joined += "\n";
      joined += text[i];
    }
    out.push_back(DiffDraftComment{*subject, highlight, std::string(platform::trimmed(joined))});
  };
  for (auto line : splitLines(draft)) {
    if (!isQuoted(line)) {
      if (subject) text.push_back(line);
      previousQuoted = false;
      continue;
    }
    auto rest = line.substr(kQuotePrefix.size());
    if (previousQuoted) {
      // Within a run only lines with the highlight mark matter, and the last of them wins; other
      // quoted lines are skipped.
      if (rest.substr(0, kHighlightPrefix.size()) == kHighlightPrefix) {
        highlight = std::string(rest.substr(kHighlightPrefix.size()));
      }
      continue;
    }
    // A new run closes the comment before it, so this must come before the highlight and text are
    // cleared.
    if (subject) finish();
    highlight.reset();
    text.clear();
    subject = DiffDraftComment::Subject::fromHeader(rest);
    previousQuoted = true;
  }
  // No later run closes the last comment, so it is added here.
  if (subject) finish();
  return out;
}

}  // namespace DiffDraftText

namespace DiffCommentChat {

std::optional<Candidate> pick(const std::string& vmName, const std::optional<std::string>& cwd,
                              const std::vector<Candidate>& candidates) {
  std::vector<const Candidate*> live;
  for (const auto& c : candidates) {
    if (c.vmName == vmName && !c.archived && !c.isSubagent) live.push_back(&c);
  }
  // Newest first, with the larger id breaking ties, so the first hit in each loop below is the
  // most recent match.
  std::stable_sort(live.begin(), live.end(), [](const Candidate* a, const Candidate* b) {
    if (a->updatedAt != b->updatedAt) return a->updatedAt > b->updatedAt;
    return a->conversationID > b->conversationID;
  });
  const std::string target = cwd ? normalizedDirectory(*cwd) : std::string();
  // Without a usable directory the most recent live conversation is taken.
  if (target.empty()) {
    if (live.empty()) return std::nullopt;
    return *live.front();
  }
  for (const auto* c : live) {
    if (c->cwd && normalizedDirectory(*c->cwd) == target) return *c;
  }
  // Runs only after the exact pass has failed, so an older conversation in the same directory
  // beats a newer one in a parent or subfolder. If no directory is related, nothing is picked even
  // when live conversations exist.
  for (const auto* c : live) {
    if (!c->cwd) continue;
    const auto dir = normalizedDirectory(*c->cwd);
    if (dir.empty()) continue;
    if (isInside(dir, target) || isInside(target, dir)) return *c;
  }
  return std::nullopt;
}

}  // namespace DiffCommentChat

}  // namespace orvek
