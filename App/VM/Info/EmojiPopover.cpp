/*
 * Builds a popup in which typing in the field and clicking a grid cell both lead to choose(),
 * which narrows the text to one character, keeps it in selected_ and updates the preview and the
 * Save button through render(). submit() reads selected_ rather than the field, calls the callback
 * if something is left after trimming, and closes. Showing the popup also starts a short delay,
 * after which openCharacterPalette() reveals the grid that the constructor left hidden.
 */
#include "App/VM/Info/EmojiPopover.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/VM/Info/InfoRows.h"
#include "App/VM/VMInfoEditing.h"
#include "App/Look/LineField.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Cancellation.h"

namespace orvek {

namespace {

// Seven cells of 24 px take 168 px of the popover's fixed 240 px, before spacing and margins. The
// scroll area has no horizontal bar, so a change to either number has to fit that width.
constexpr int kGridColumns = 7;

}  // namespace

EmojiPopover::EmojiPopover(std::string currentEmoji, std::string fallback, std::function<void(std::string)> onSubmit,
                           QWidget* parent)
    : QWidget(parent, Qt::Popup),
      current_(std::move(currentEmoji)),
      fallback_(std::move(fallback)),
      onSubmit_(std::move(onSubmit)) {
  setObjectName(QStringLiteral("vm-info-emoji-popover"));
  // Cancel, Escape, Save and a click outside all close the popup and so delete it. A caller must
  // not keep a plain pointer past that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(240);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::large, Metrics::large, Metrics::large, Metrics::large);
  column->setSpacing(Metrics::roomy);

  preview_ = new EmojiBadge(80, 48, this);
  preview_->setObjectName(QStringLiteral("vm-info-emoji-preview"));
  column->addWidget(preview_, 0, Qt::AlignHCenter);

  field_ = new LineField(this);
  field_->setObjectName(QStringLiteral("vm-info-emoji-field"));
  field_->setAccessibleName(tr("Emoji"));
  field_->setAlignment(Qt::AlignCenter);
  field_->setFixedWidth(120);
  // The placeholder is the emoji itself, never a translated text.
  field_->setPlaceholderText(QString::fromStdString(current_.empty() ? fallback_ : current_));
  column->addWidget(field_, 0, Qt::AlignHCenter);

  auto* palette = new QPushButton(tr("Emoji && Symbols\u2026"), this);
  palette->setObjectName(QStringLiteral("vm-info-emoji-palette"));
  palette->setFlat(true);
  palette->setAutoDefault(false);
  setTextRole(palette, ColorRole::link);
  column->addWidget(palette, 0, Qt::AlignHCenter);

  // The grid stands in for the desktop's character palette.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("vm-info-emoji-grid"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(132);
  auto* cells = new QWidget(scroll);
  auto* grid = new QGridLayout(cells);
  grid->setContentsMargins(Metrics::noMargins);
  grid->setSpacing(Metrics::tight);
  int index = 0;
  for (const auto emoji : VMEmoji::table()) {
    // The table holds UTF-8 and one emoji takes several bytes, so the byte count is passed along.
    const QString text = QString::fromUtf8(emoji.data(), static_cast<qsizetype>(emoji.size()));
    auto* cell = new QToolButton(cells);
    cell->setText(text);
    cell->setAccessibleName(text);
    cell->setAutoRaise(true);
    cell->setFixedSize(24, 24);
    setAppFont(cell, AppFont::points(16));
    // The cell's emoji is put after the field's text and choose() keeps the last character, so a
    // click replaces the earlier pick instead of adding to it.
    connect(cell, &QToolButton::clicked, this, [this, text] { choose(field_->text() + text); });
    // The cells fill row by row: index 9 lands in row 9 / 7 = 1, column 9 % 7 = 2.
    grid->addWidget(cell, index / kGridColumns, index % kGridColumns);
    ++index;
  }
  scroll->setWidget(cells);
  scroll->hide();
  grid_ = scroll;
  column->addWidget(scroll);

  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("vm-info-emoji-cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  save_ = new QPushButton(tr("Save"), this);
  save_->setObjectName(QStringLiteral("vm-info-emoji-save"));
  save_->setDefault(true);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(palette, &QPushButton::clicked, this, [this] { openCharacterPalette(); });
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  connect(save_, &QPushButton::clicked, this, [this] { submit(); });
  connect(field_, &LineField::textEdited, this, [this](const QString& text) { choose(text); });
  // This is a plain widget without a dialog's default-button handling, so Return in the field is
  // connected by hand.
  connect(field_, &LineField::returnPressed, this, [this] { submit(); });
  // selected_ is still empty here, so Save starts out disabled.
  render();
}

void EmojiPopover::choose(const QString& text) {
  selected_ = EmojiChoice::keepLastCharacter(text.toStdString());
  const QString kept = QString::fromStdString(selected_);
  // Setting the same text again would move the cursor and drop the undo history, so the field is
  // touched only when narrowing changed it.
  if (field_->text() != kept) field_->setText(kept);
  render();
}

void EmojiPopover::render() {
  preview_->setEmoji(QString::fromStdString(EmojiChoice::preview(selected_, current_, fallback_)), false);
  save_->setEnabled(!EmojiChoice::trimmed(selected_).empty());
}

void EmojiPopover::openCharacterPalette() {
  field_->setFocus(Qt::OtherFocusReason);
  // The grid must be visible before adjustSize(), because a layout gives hidden widgets no room.
  grid_->show();
  adjustSize();
}

void EmojiPopover::submit() {
  const std::string choice = EmojiChoice::trimmed(selected_);
  // Return gets here even while Save is disabled, so a blank choice has to be caught again.
  if (!choice.empty() && onSubmit_) onSubmit_(choice);
  close();
}

void EmojiPopover::popUp(QWidget* anchor) {
  // The size is settled first, so that the placing works with the size the popup will have when
  // shown.
  adjustSize();
  if (anchor) ScreenFit::placePopup(this, anchor, ScreenFit::Side::below);
  show();
}

void EmojiPopover::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus(Qt::PopupFocusReason);
  // The grid opens by itself shortly after, with the insertion point in the field, unless the popover went.
  QPointer<EmojiPopover> self(this);
  tasks_.start([self](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await platform::sleep(platform::seconds(kGridDelaySeconds), token);
    // By now the popover may be deleted, which leaves self null, or closed and merely waiting for
    // deletion, which isVisible() catches.
    if (self && self->isVisible()) self->openCharacterPalette();
  });
}

void EmojiPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace orvek

#include "moc_EmojiPopover.cpp"
