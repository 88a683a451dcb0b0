/*
 * Converts a highlighted line into one UTF-16 string with runs and emphasis spans that index into
 * it, and picks the colours for its kind. Tokens are joined first, because the inline decorations
 * are positions in the whole line and can cross token borders. Each decoration then becomes an
 * emphasis span and, in the dark scheme, also cuts and recolours the runs.
 */
#include "App/DiffViewer/StyledLineText.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cctype>

#include "App/Look/Colors.h"

namespace orvek {

using TolverDiffs::ParsedLine;

namespace {


// UTF-16 offsets of each user-perceived character boundary of `text`, 0 first, text.size() last.
std::vector<int> graphemeOffsets(const QString& text) {
  // Empty text yields the single offset 0, which the caller reads as zero characters.
  std::vector<int> out{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int at;
  while ((at = static_cast<int>(finder.toNextBoundary())) != -1) {
    if (at > 0) out.push_back(at);
  }
  if (out.back() != text.size()) out.push_back(static_cast<int>(text.size()));
  return out;
}

}  // namespace

// Blending moves each colour channel the given share of the way to 1 and leaves alpha alone:
// "#336699" with 0.5 turns 0.2, 0.4, 0.6 into 0.6, 0.7, 0.8.
std::optional<QColor> parseHexColor(std::string_view text, double blend) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Parsing stops at the first character that is not a hex digit, so the end pointer is compared
  // as well; "12g456" would otherwise pass as 0x12.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  double r, g, b, a = 1;
  if (text.size() == 6) {
    r = static_cast<double>((value >> 16) & 0xff);
    g = static_cast<double>((value >> 8) & 0xff);
    b = static_cast<double>(value & 0xff);
  } else {
    r = static_cast<double>((value >> 24) & 0xff);
    g = static_cast<double>((value >> 16) & 0xff);
    b = static_cast<double>((value >> 8) & 0xff);
    a = static_cast<double>(value & 0xff) / 255.0;
  }
  const auto lift = [blend](double c) { return c / 255.0 + (1 - c / 255.0) * blend; };
  return QColor::fromRgbF(static_cast<float>(lift(r)), static_cast<float>(lift(g)), static_cast<float>(lift(b)),
                          static_cast<float>(a));
}

StyledLineText styledLineText(const StyledLine& line, bool dark) {
  StyledLineText out;
  for (const auto& token : line.tokens) {
    std::string_view raw = token.text;
    // Only the last token can carry the line ending. The line feed goes first so that the carriage
    // return of a "\r\n" pair is then at the back.
    if (&token == &line.tokens.back()) {
      if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    }
    const QString piece = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    StyledRun run;
    // Taken before the piece is appended, so the run starts where the text so far ends.
    run.start = static_cast<int>(out.text.size());
    run.length = static_cast<int>(piece.size());
    if (token.foreground) run.foreground = parseHexColor(*token.foreground, 0);
    run.bold = (token.fontStyle.rawValue & 2) != 0;
    // Bold wins over italic: a raw value of 3 has both bits set and gives a bold, upright run.
    run.italic = !run.bold && (token.fontStyle.rawValue & 1) != 0;
    out.text += piece;
    if (run.length > 0) out.runs.push_back(run);
  }
  if (!line.inlineDecorations) return out;
  const std::vector<TolverDiffs::DecorationSpan>* spans = nullptr;
  // Other kinds leave spans null and return without emphasis, even if the line has decorations.
  if (line.kind == ParsedLine::Kind::deletion) spans = &line.inlineDecorations->deletions;
  if (line.kind == ParsedLine::Kind::addition) spans = &line.inlineDecorations->additions;
  if (!spans || spans->empty()) return out;
  // Spans count user-perceived characters; runs count UTF-16 units.
  const auto offsets = graphemeOffsets(out.text);
  const auto total = static_cast<std::int64_t>(offsets.size()) - 1;
  for (const auto& span : *spans) {
    // Spans are cut to the line: with 10 characters, start 8 and length 5 become 8 to 10, while a
    // start of 12 leaves nothing and is skipped.
    const auto lower = std::max<std::int64_t>(0, std::min(span.start, total));
    const auto upper = std::min(total, span.start + span.length);
    if (lower >= upper) continue;
    // For "a", an emoji outside the basic plane and "b" the offsets are 0, 1, 3, 4, so a span of
    // one character at 1 becomes two units from 1.
    const int from = offsets[static_cast<std::size_t>(lower)];
    const int to = offsets[static_cast<std::size_t>(upper)];
    out.emphasis.push_back({from, to - from});
    if (!dark) continue;
    // In the dark scheme an emphasised word is lifted half-way towards white (white without a token colour).
    std::vector<StyledRun> split;
    // A run 0 to 10 under an emphasis 3 to 6 becomes 0 to 3, a lifted 3 to 6 and 6 to 10, weight
    // and slant kept. The pieces replace the runs after each span, so the next span cuts what this
    // one left.
    for (const auto& run : out.runs) {
      const int a = std::max(run.start, from);
      const int b = std::min(run.start + run.length, to);
      if (a >= b) {
        split.push_back(run);
        continue;
      }
      std::optional<QColor> lifted;
      if (run.foreground) {
        lifted = QColor::fromRgbF(run.foreground->redF() + (1 - run.foreground->redF()) * 0.5f,
                                  run.foreground->greenF() + (1 - run.foreground->greenF()) * 0.5f,
                                  run.foreground->blueF() + (1 - run.foreground->blueF()) * 0.5f,
                                  run.foreground->alphaF());
      } else {
        lifted = color(ColorRole::onTint, true);
      }
      if (a > run.start) split.push_back({run.start, a - run.start, run.foreground, run.bold, run.italic});
      split.push_back({a, b - a, lifted, run.bold, run.italic});
      if (b < run.start + run.length) split.push_back({b, run.start + run.length - b, run.foreground, run.bold, run.italic});
    }
    out.runs = std::move(split);
  }
  return out;
}

QColor markerColor(ParsedLine::Kind kind, bool dark) {
  if (kind == ParsedLine::Kind::addition) return color(ColorRole::diffAdded, dark, dark ? 0.95 : 0.85);
  if (kind == ParsedLine::Kind::deletion) return color(ColorRole::diffDeleted, dark, dark ? 0.95 : 0.85);
  return Qt::transparent;
}

QColor lineBackground(ParsedLine::Kind kind, bool dark) {
  if (kind == ParsedLine::Kind::addition) return color(ColorRole::diffAdded, dark, dark ? 0.18 : 0.12);
  if (kind == ParsedLine::Kind::deletion) return color(ColorRole::diffDeleted, dark, dark ? 0.18 : 0.12);
  return Qt::transparent;
}

// Every kind but deletion gets the added colour; styledLineText yields emphasis for additions and
// deletions only.
QColor emphasisBackground(ParsedLine::Kind kind, bool dark) {
  return color(kind == ParsedLine::Kind::deletion ? ColorRole::diffDeleted : ColorRole::diffAdded, dark, dark ? 0.28 : 0.35);
}

QColor emphasisUnderline(ParsedLine::Kind kind, bool dark) {
  return color(kind == ParsedLine::Kind::deletion ? ColorRole::diffDeleted : ColorRole::diffAdded, dark, dark ? 0.9 : 0.7);
}

}  // namespace orvek
