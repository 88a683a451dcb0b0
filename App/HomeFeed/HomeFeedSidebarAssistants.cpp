/*
 * Shows the assistant cards as a column in the sidebar, and a small dialog with an account's voice
 * details. The column's render runs through observeRendering, asks the model for the cards and
 * rebuilds the widgets only when a key made from the displayed values has changed. Opening a card
 * goes back to the model with the card's pin. The dialog takes its values once, at construction.
 */
#include "App/HomeFeed/HomeFeedSidebarAssistants.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Account/AssistantCard.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The rounded frame of one card: the grouped background, the accent tint while its conversation is opened, and a
// faint inner border.
class AssistantsCardFrame : public QWidget {
 public:
  // The flag is fixed for the frame's life; when another card becomes current, render builds new
  // frames.
  AssistantsCardFrame(bool current, QWidget* parent) : QWidget(parent), current_(current) {
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel border inside the widget: at a width of 200 the
    // outline runs from 0.5 to 199.5, and the pen covers 0 to 200.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    // The order matters: the tint is translucent and needs the background beneath it, and the
    // border goes on last so that neither fill covers it.
    p.fillPath(path, palette().color(QPalette::AlternateBase));
    if (current_) {
      QColor tint = palette().color(QPalette::Highlight);
      tint.setAlphaF(0.18);
      p.fillPath(path, tint);
    }
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  }

 private:
  bool current_;
};

}  // namespace

HomeFeedSidebarAssistants::HomeFeedSidebarAssistants(HomeFeedModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("home-assistants"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
  column_->setSpacing(Metrics::snug);
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

// Reads the layout, not the child widgets, so old cards that render has taken out but that still
// await deletion are not included.
std::vector<QWidget*> HomeFeedSidebarAssistants::cards() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* w = column_->itemAt(i)->widget()) out.push_back(w);
  }
  return out;
}

// Compares before it rebuilds, so a run that changes nothing visible keeps the existing card
// widgets.
void HomeFeedSidebarAssistants::render() {
  const auto cards = model_.assistantCards();
  // The separators keep neighbouring fields apart: title "ab" with no snippet differs from title
  // "a" with snippet "b". The order of the cards is part of the key, so a reordering rebuilds the
  // column as well.
  std::string key;
  for (const auto& card : cards) {
    const auto& c = card.pin.conv;
    key += card.pin.id() + "\x1f" + card.accountLabel.value_or("") + "\x1f" + (card.current ? "1" : "0") + "\x1f" +
           c.title.value_or("") + "\x1f" + c.snippet.value_or("") + "\x1f" + (c.unread ? "u" : "") + "\x1e";
  }
  // Set before the early return, because an empty list gives an empty key, which can equal the
  // stored one, and the column must still be hidden.
  setVisible(!cards.empty());
  if (key == shownKey_) return;
  shownKey_ = key;
  // Taking an item out of the layout hands over the item but does not delete its widget, so both
  // are disposed of. The widget goes through deleteLater because this run may have been set off by
  // a click still being handled inside that card.
  while (auto* item = column_->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  HomeFeedModel* m = &model_;
  for (const auto& card : cards) {
    auto* frame = new AssistantsCardFrame(card.current, this);
    frame->setObjectName(QString::fromStdString("home-assistant-" + card.pin.conv.conversationID));
    frame->setAccessibleDescription(tr("Opens your Assistant"));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(Metrics::noMargins);
    auto* view = new AssistantCard(card.pin.conv, card.accountLabel, frame);
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    frame->setAccessibleName(view->accessibleName());
    // Copied for the callback, since the list of cards ends with this call.
    const AssistantPin pin = card.pin;
    // The modifier keys are read at the moment of opening, not when the card is built.
    view->setOnOpen([m, pin](const RecentConversation&) { m->openAssistantCard(pin, QApplication::keyboardModifiers()); });
    inner->addWidget(view);
    column_->addWidget(frame);
  }
}

// The values are turned into label texts here and not kept, so later changes to the account do not
// reach an open dialog.
HomeFeedVoiceScreen::HomeFeedVoiceScreen(const HomeFeedModel::VoiceScreenValues& values, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Voice"));
  setMinimumSize(360, 220);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::sheet, Metrics::sheet, Metrics::sheet, Metrics::large);
  column->setSpacing(Metrics::compact);
  // This stretch and the equal one after the details centre the text vertically and keep the
  // buttons at the bottom.
  column->addStretch(1);
  auto* title = new QLabel(this);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  auto* detail = new QLabel(this);
  detail->setAlignment(Qt::AlignCenter);
  detail->setWordWrap(true);
  detail->setForegroundRole(QPalette::PlaceholderText);
  if (values.accountUnavailable) {
    setObjectName(QStringLiteral("home-voice-account-unavailable"));
    title->setText(tr("Account Unavailable"));
    detail->setText(tr("This account is no longer signed in."));
  } else {
    setObjectName(QStringLiteral("home-voice-screen"));
    title->setText(tr("Voice"));
    // The account's ID stands in when there is no email.
    QString text = QString::fromStdString(values.userEmail.value_or(values.accountID));
    const auto count = static_cast<int>(values.vms.size());
    // One VM reads "1 VM"; other counts take the plural, so none reads "0 VMs" and three read "3
    // VMs".
    text += QStringLiteral("\n") + (count == 1 ? tr("1 VM") : tr("%1 VMs").arg(count));
    detail->setText(text);
  }
  column->addWidget(title);
  column->addWidget(detail);
  column->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // A Close button has the reject role, so pressing it arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

}  // namespace orvek

#include "moc_HomeFeedSidebarAssistants.cpp"
