/*
 * Turns the bytes of a Markdown document into text ready for rendering and works out the font size
 * to show it in. documentText decodes the bytes and passes the text to renderTaskListMarkers,
 * which walks the lines, tracks code fences and hands the lines outside them to replacedLine. The
 * size functions share one factor table and one clamp. No state is kept between calls.
 */
#include "App/Rich/MarkdownDocumentReader.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QStringList>

#include <algorithm>
#include <array>

#include "Platform/UserDefaults.h"

namespace orvek::MarkdownReader {

namespace {

constexpr std::array<double, 9> kFactors{0.7, 0.8, 0.9, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};

// The bound 8 is the last index of kFactors, so stepFactor can index the table without a check of
// its own. A longer table needs a new bound here and in canMakeLarger.
std::int64_t limited(std::int64_t step) { return std::clamp<std::int64_t>(step, 0, 8); }

// The length of the list marker at the start of `rest`: "-", "*" or "+", or a run of numbers and one more character
// of any kind; 0 without one.
qsizetype markerLength(QStringView rest) {
  if (rest.isEmpty()) return 0;
  const QChar first = rest.front();
  if (first == u'-' || first == u'*' || first == u'+') return 1;
  qsizetype at = 0;
  while (at < rest.size()) {
    char32_t code = rest[at].unicode();
    qsizetype width = 1;
    if (rest[at].isHighSurrogate() && at + 1 < rest.size() && rest[at + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(rest[at], rest[at + 1]);
      width = 2;
    }
    if (!QChar::isNumber(code)) break;
    at += width;
  }
  // A line of nothing but numbers has no character after them and so no marker.
  if (at == 0 || at >= rest.size()) return 0;
  // The one character after the number, whatever it is.
  const qsizetype width = rest[at].isHighSurrogate() && at + 1 < rest.size() && rest[at + 1].isLowSurrogate() ? 2 : 1;
  return at + width;
}

QString replacedLine(const QString& line) {
  qsizetype start = 0;
  while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) ++start;
  const QStringView rest = QStringView(line).mid(start);
  const qsizetype marker = markerLength(rest);
  if (marker == 0) return line;
  qsizetype at = start + marker;
  // "1. [x] done" has a marker of 2, so `at` is 2 here and 3 at the bracket once the space is
  // passed.
  if (at >= line.size() || line[at] != u' ') return line;
  while (at < line.size() && line[at] == u' ') ++at;
  const QStringView task = QStringView(line).mid(at);
  // The bracket must end the line or have a space after it, which leaves a link such as
  // "[x](page)" alone.
  const auto is = [&](QStringView bracket) { return task == bracket || task.startsWith(bracket.toString() + u' '); };
  QString glyph;
  if (is(u"[ ]")) {
    glyph = QString(QChar(0x2610));
  } else if (is(u"[x]") || is(u"[X]")) {
    // The added U+FE0E asks for the text form of the checked box instead of the emoji form.
    glyph = QString(QChar(0x2611)) + QChar(0xFE0E);
  } else {
    return line;
  }
  return line.left(at) + glyph + task.mid(3).toString();
}

}  // namespace

std::int64_t storedStep(const platform::UserDefaults& defaults) {
  // 0 is a step of its own, so whether one is stored is asked apart from its value.
  return defaults.object(kTextSizeStepKey) ? defaults.integerForKey(kTextSizeStepKey) : kDefaultStep;
}

double stepFactor(std::int64_t step) { return kFactors[static_cast<std::size_t>(limited(step))]; }

double bodyPointSize(std::int64_t step, double typeScale, double appScale) {
  return kBasePointSize * typeScale * stepFactor(step) * appScale;
}

std::int64_t smaller(std::int64_t step) { return limited(step - 1); }
std::int64_t larger(std::int64_t step) { return limited(step + 1); }
bool canMakeSmaller(std::int64_t step) { return step >= 1; }
bool canMakeLarger(std::int64_t step) { return step <= 7; }

QString renderTaskListMarkers(const QString& text) {
  if (!text.contains(QLatin1String("[ ]")) && !text.contains(QLatin1String("[x]")) &&
      !text.contains(QLatin1String("[X]"))) {
    return text;
  }
  QStringList lines = text.split(u'\n');
  bool inFence = false;
  for (QString& line : lines) {
    qsizetype start = 0;
    while (start < line.size() && (line[start] == u' ' || line[start] == u'\t')) ++start;
    const QStringView rest = QStringView(line).mid(start);
    if (rest.startsWith(u"```") || rest.startsWith(u"~~~")) {
      // Fence lines are left as they are, and a fence still open at the end covers the rest of the
      // text.
      inFence = !inFence;
      continue;
    }
    if (inFence) continue;
    line = replacedLine(line);
  }
  return lines.join(u'\n');
}

QString documentText(const std::string& bytes) {
  // Stateless, so that a sequence cut off at the end counts as an error rather than waiting for more bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return {};
  return renderTaskListMarkers(text);
}

}  // namespace orvek::MarkdownReader
