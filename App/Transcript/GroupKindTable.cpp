/*
 * Builds the labelled card that stands in for a kind's view: a heading, with a wrapped detail
 * under it when there is one.
 */
#include "App/Transcript/GroupKindTable.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

namespace orvek {

QWidget* transcriptStandIn(const QString& title, const QString& detail) {
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("transcript-stand-in"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(2);
  auto* heading = new QLabel(title);
  // Plain text keeps QLabel from guessing the format and reading markup in message text, which the
  // detail below often is.
  heading->setTextFormat(Qt::PlainText);
  setAppFont(heading, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(heading, ColorRole::secondaryText);
  layout->addWidget(heading);
  if (!detail.isEmpty()) {
    auto* body = new QLabel(detail);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    setAppFont(body, AppFont::footnote());
    setTextRole(body, ColorRole::tertiaryText);
    layout->addWidget(body);
  }
  card->setAccessibleName(title);
  return card;
}

}  // namespace orvek
