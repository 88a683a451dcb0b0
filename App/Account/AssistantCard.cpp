/*
 * Turns one conversation into a clickable card. The model prepares title, snippet and metadata as
 * plain strings, and the constructor copies them into child widgets once, so a changed
 * conversation needs a new card. Mouse and keyboard input both end in open(), which passes the
 * conversation to the callback if one is set.
 */
#include "App/Account/AssistantCard.h"

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Account/UnreadTitle.h"
#include "AppCore/RelativeTime.h"
#include "Platform/Clock.h"
#include "Platform/Text.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace orvek {


std::string AssistantCardModel::title() const {
  if (conv_.title) {
    std::string t(platform::trimmed(*conv_.title));
    // A title of blanks only counts as none, so it falls through to the default.
    if (!t.empty()) return t;
  }
  return "Assistant";
}

std::string AssistantCardModel::snippet() const {
  if (!conv_.snippet) return {};
  std::string s(platform::trimmed(*conv_.snippet));
  // Each break or tab becomes one space and none are merged: "a\r\nb" turns into "a" and "b" with
  // two spaces between them.
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return s;
}

std::string AssistantCardModel::metadata(platform::Instant now) const {
  const std::string age = RelativeTime::shortText(conv_.updatedAt, now);
  if (accountLabel_ && !accountLabel_->empty()) return *accountLabel_ + " \u00b7 " + age;
  return age;
}

AssistantCard::AssistantCard(RecentConversation conv, std::optional<std::string> accountLabel, QWidget* parent)
    : QFrame(parent), model_(std::move(conv), std::move(accountLabel)) {
  setObjectName(QStringLiteral("assistant-card"));
  setAccessibleName(QString::fromStdString(model_.title()));
  setFrameShape(QFrame::StyledPanel);
  setCursor(Qt::PointingHandCursor);
  // Tab reaches the card, which the key handling below depends on, while a click does not take the
  // focus.
  setFocusPolicy(Qt::TabFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  layout->setSpacing(Metrics::small);

  auto* top = new QHBoxLayout;
  top->setSpacing(Metrics::snug);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("assistant-card-icon"));
  icon->setPixmap(Icons::pixmap("sparkles", 16, palette().color(QPalette::Highlight)));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* title = new UnreadTitle(model_.conv().unread, AppFont::headline(), QString::fromStdString(model_.title()), this);
  // The stretch gives the title the spare width and pushes the badge and the age to the right
  // edge.
  top->addWidget(title, 1);
  top->addWidget(new BackgroundActivityBadge(model_.conv().activity, AppFont::caption2(), this));
  // The age is worked out here, at construction, and the label keeps that text.
  auto* meta = new QLabel(QString::fromStdString(model_.metadata(platform::WallClock::now())), this);
  meta->setObjectName(QStringLiteral("assistant-card-metadata"));
  meta->setForegroundRole(QPalette::PlaceholderText);
  setAppFont(meta, AppFont::caption());
  top->addWidget(meta, 0, Qt::AlignTop);
  layout->addLayout(top);

  const std::string snippet = model_.snippet();
  // Without a snippet no label is made, so the layout adds no empty row or spacing.
  if (!snippet.empty()) {
    auto* body = new QLabel(QString::fromStdString(snippet), this);
    body->setObjectName(QStringLiteral("assistant-card-snippet"));
    body->setWordWrap(true);
    // Otherwise Qt could take markup in the snippet for rich text.
    body->setTextFormat(Qt::PlainText);
    setAppFont(body, AppFont::callout());
    layout->addWidget(body);
  }
}

void AssistantCard::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that got the press, even when the pointer has left it; the
  // bounds check lets the user cancel by dragging off the card.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    open();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void AssistantCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    open();
    // Returning without the base call keeps the key accepted, so it does not travel on to the
    // parent widget.
    return;
  }
  QFrame::keyPressEvent(event);
}

void AssistantCard::open() {
  // The callback is empty until setOnOpen() is called. It gets a reference into this card's model,
  // so a handler that needs the conversation beyond the card's life must copy it.
  if (onOpen_) onOpen_(model_.conv());
}

}  // namespace orvek

#include "moc_AssistantCard.cpp"
