/*
 * Builds a row of emoji, title and second line, and rebuilds it whole when an observed value it
 * read changes. shownLines picks the two texts, render turns them into widgets, and the same pair
 * then goes to lines_ and to the deck slot. The inputs stay as given at construction; the terminal
 * title is re-read through its callback on each render.
 */
#include "App/Shell/DetailBarTitle.h"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/EllipsisLabel.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

// Presence decides, not content: an engaged but empty terminal title still takes the first line.
// With title "Diff", subtitle "main" and VM "dev", a terminal title "vim" gives {"vim", "dev"},
// and none gives {"Diff", "main"}.
DetailBarTitle::Lines DetailBarTitle::shownLines(const Inputs& in) {
  if (in.terminalTitle) {
    if (auto title = in.terminalTitle()) return {*title, in.vmName};
  }
  return {in.title, in.subtitle};
}

DetailBarTitle::DetailBarTitle(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("mac-detail-bar-title"));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // gives up width first
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  platform::observeRendering(static_cast<QObject*>(this), [this] { render(); });
}

void DetailBarTitle::render() {
  const Lines lines = shownLines(in_);
  // Deleting the container takes its widgets and layouts along and removes it from the outer
  // layout; on the first run the pointer is null and nothing happens. New widgets belong under
  // content_, or they would pile up with each render.
  delete content_;
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  const QString vmName = QString::fromStdString(in_.vmName);
  const QString chatsHelp = QStringLiteral("Show Chats on ") + vmName;
  auto clickable = [&](QToolButton* button) {
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(plainToolTip(chatsHelp));
    connect(button, &QToolButton::clicked, this, [show = in_.showVMChats] {
      if (show) show();
    });
  };
  if (!in_.vmEmoji.empty()) {
    QWidget* emoji = nullptr;
    if (in_.showVMChats) {
      auto* button = new QToolButton(content_);
      button->setText(QString::fromStdString(in_.vmEmoji));
      clickable(button);
      emoji = button;
    } else {
      emoji = new QLabel(QString::fromStdString(in_.vmEmoji), content_);
    }
    emoji->setObjectName(QStringLiteral("mac-detail-vm-emoji"));
    emoji->setFixedWidth(24);
    setAppFont(emoji, AppFont::points(22));
    if (!in_.vmRunning) {
      auto* faded = new QGraphicsOpacityEffect(emoji);
      faded->setOpacity(0.55);
      emoji->setGraphicsEffect(faded);
    }
    row->addWidget(emoji, 0, Qt::AlignVCenter);
  }
  auto* column = new QVBoxLayout();
  column->setSpacing(Metrics::none);
  // Both lines give way with "…" (the whole line in the tooltip) when the bar is short of room.
  auto* first = new EllipsisLabel(QString::fromStdString(lines.first), content_);
  first->setObjectName(QStringLiteral("mac-detail-title"));
  setAppFont(first, AppFont::headline());
  column->addWidget(first);
  // The test compares text, so the VM name row appears under a terminal title and also when the
  // subtitle equals the name. If the second line is empty, neither branch runs and the block has
  // one line.
  if (lines.second == in_.vmName && !in_.vmName.empty()) {
    if (in_.showVMChats) {
      auto* button = new QToolButton(content_);
      button->setObjectName(QStringLiteral("mac-detail-vm-name"));
      button->setText(vmName);
      button->setIcon(Icons::icon("bubble.left.and.bubble.right.fill"));
      button->setIconSize(QSize(9, 9));
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      setAppFont(button, AppFont::subheadline());
      clickable(button);
      column->addWidget(button, 0, Qt::AlignLeft);
    } else {
      auto* name = new QLabel(vmName, content_);
      name->setObjectName(QStringLiteral("mac-detail-vm-name"));
      setAppFont(name, AppFont::subheadline());
      setTextRole(name, ColorRole::secondaryText);
      column->addWidget(name);
    }
  } else if (!lines.second.empty()) {
    auto* second = new EllipsisLabel(QString::fromStdString(lines.second), content_);
    second->setObjectName(QStringLiteral("mac-detail-subtitle"));
    setAppFont(second, AppFont::subheadline());
    setTextRole(second, ColorRole::secondaryText);
    column->addWidget(second);
  }
  row->addLayout(column, 1);
  lines_ = lines;
  if (in_.deckSlot) {
    const DeckWindowTitle pair{lines.first, lines.second};
    // peek reads without subscribing, so render does not depend on the value it writes, and an
    // unchanged pair is not set again.
    if (in_.deckSlot->windowTitle.peek() != pair) in_.deckSlot->windowTitle.set(pair);
  }
}

}  // namespace orvek

#include "moc_DetailBarTitle.cpp"
