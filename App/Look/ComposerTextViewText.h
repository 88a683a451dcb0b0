#pragma once

// What the composer's text model and view share about the text: paragraph breaks of every kind taken in as line
// breaks, and the text given out as the plain text editor gives it.

#include <QtCore/QString>

namespace orvek::composer_text {

// Text as it goes into paragraphs: every kind of paragraph break as a line break.
inline QString paragraphBreaksAsLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  text.replace(QChar::ParagraphSeparator, QChar(u'\n'));
  return text;
}

// The text as the plain text editor gives it out: line separators as line breaks, no-break spaces as spaces.
inline QString asPlainText(QString text) {
  for (QChar& c : text) {
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u'\n';
    if (c == QChar::Nbsp) c = u' ';
  }
  return text;
}

}  // namespace orvek::composer_text
