#pragma once

// What the composer benchmarks type: 2,500 characters of words of real sentences (so lines wrap at word boundaries as
// they do for a user), left-to-right (English) or right-to-left (Hebrew).

#include <QtCore/QString>
#include <QtGui/QTextLayout>

#include <memory>

namespace orvek::bench {

// script: 0 English, 1 Hebrew.
inline QString typedWords(int script) {
  static const char* english =
      "the build broke again after the merge so please look at the failing test in the cache module and tell me "
      "whether the new index is the reason or the old migration still runs on start ";
  static const char16_t* hebrew =
      u"\u05d4\u05d1\u05e0\u05d9\u05d4 \u05e0\u05e9\u05d1\u05e8\u05d4 \u05e9\u05d5\u05d1 \u05d0\u05d7\u05e8\u05d9 "
      u"\u05d4\u05de\u05d9\u05d6\u05d5\u05d2 \u05d0\u05d6 \u05d1\u05d1\u05e7\u05e9\u05d4 \u05ea\u05e1\u05ea\u05db\u05dc "
      u"\u05e2\u05dc \u05d4\u05d1\u05d3\u05d9\u05e7\u05d4 \u05e9\u05e0\u05db\u05e9\u05dc\u05ea \u05d1\u05de\u05d5\u05d3\u05d5\u05dc "
      u"\u05d4\u05de\u05d8\u05de\u05d5\u05df \u05d5\u05ea\u05d2\u05d9\u05d3 \u05dc\u05d9 \u05d0\u05dd \u05d4\u05d0\u05d9\u05e0\u05d3\u05e7\u05e1 "
      u"\u05d4\u05d7\u05d3\u05e9 \u05d4\u05d5\u05d0 \u05d4\u05e1\u05d9\u05d1\u05d4 ";
  const QString words = script == 1 ? QString::fromUtf16(hebrew) : QString::fromLatin1(english);
  QString text;
  while (text.size() < 2'500) text += words;
  text.truncate(2'500);
  return text;
}

// A paragraph laid out whole, as the text layout lays it out after any change to it: shaped anew and broken into lines
// `width` wide (what each key costs a field on Qt's text layout, whatever the length of the paragraph it lands in).
inline std::unique_ptr<QTextLayout> wholeLayout(const QString& text, const QFont& font, const QTextOption& option,
                                                qreal width) {
  auto layout = std::make_unique<QTextLayout>(text, font);
  layout->setTextOption(option);
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) line.setLineWidth(width);
  layout->endLayout();
  return layout;
}

}  // namespace orvek::bench
