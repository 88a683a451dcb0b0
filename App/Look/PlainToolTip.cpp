/*
 * Text that Qt would take for markup is escaped inside a paragraph that keeps whitespace; the
 * UTF-8 overload converts first, then delegates.
 */
#include "App/Look/PlainToolTip.h"

#include <QtGui/QTextDocument>

namespace orvek {

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString plainToolTip(std::string_view text) {
  return plainToolTip(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace orvek
