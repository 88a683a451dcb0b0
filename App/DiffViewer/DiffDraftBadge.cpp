/*
 * Shows a conversation's draft beside a diff and takes new comments for it. The badge gets the
 * draft text through setDraft(), which counts the comments and redraws; a click opens a popover
 * with the text and the target's open and send actions, where the target offers them. The comment
 * sheet works apart from the badge: it collects one comment, hands it to its callback and closes
 * only when the callback accepts it. Neither class writes the draft itself.
 */
#include "App/DiffViewer/DiffDraftBadge.h"

#include <QtGui/QShortcut>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"

namespace orvek {

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

// Only 1 takes the singular, so 0 reads "0 comments".
QString draftCommentLabel(std::int64_t count) {
  return count == 1 ? QObject::tr("1 comment") : QObject::tr("%1 comments").arg(count);
}

DiffDraftBadge::DiffDraftBadge(DiffDraftTarget target, QWidget* parent) : QToolButton(parent), target_(std::move(target)) {
  setObjectName("diff-draft-badge");
  setAccessibleName(tr("Draft comments"));
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAutoRaise(true);
  connect(this, &QToolButton::clicked, this, [this] { showDraft(); });
  render();
}

void DiffDraftBadge::setDraft(std::string draft) {
  draft_ = std::move(draft);
  render();
}

// Redraws the badge from `draft_`. The tone is recorded before setStyleSheet(), because the
// palette change which that call can raise comes back through changeEvent(), which must find the
// tone equal and stop there instead of rendering again.
void DiffDraftBadge::render() {
  // Colours come from the application palette: the style sheet below changes the badge's own.
  renderedTone_ = color(ColorRole::secondaryText, QApplication::palette());
  count_ = DiffDraftText::commentCount(draft_);
  if (count_ == 0) {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(Icons::icon("text.bubble", renderedTone_));
    setText(QString());
    setToolTip(tr("Draft (select code to comment)"));
    setStyleSheet(QStringLiteral("QToolButton { padding: 3px 2px; border: none; }"));
  } else {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(Icons::icon("text.bubble.fill", color(ColorRole::onTint, QApplication::palette())));
    setText(draftCommentLabel(count_));
    setToolTip(draftCommentLabel(count_) + tr(" in the draft"));
    // The placeholders are filled by number, not by position: the first argument, the accent,
    // becomes the background (%1), the second the text colour (%2).
    setStyleSheet(QStringLiteral("QToolButton { padding: 3px 9px; border-radius: 10px; color: %2; font-weight: 600;"
                                 " background: %1; }")
                      .arg(cssColor(color(ColorRole::accent, QApplication::palette())), cssColor(color(ColorRole::onTint, QApplication::palette()))));
  }
  setAccessibleDescription(QString::number(count_));
}

void DiffDraftBadge::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // The style sheet render() sets changes the palette too: follow a change of the scheme only.
  if (event->type() != QEvent::PaletteChange) return;
  // The application palette is compared, not the badge's own, which the style sheet alters. An
  // unchanged tone means the event was not a change of scheme.
  if (color(ColorRole::secondaryText, QApplication::palette()) == renderedTone_) return;
  render();
}

void DiffDraftBadge::showDraft() {
  // A press while the popover is up closes it instead of opening a second one.
  if (popover_) {
    popover_->close();
    return;
  }
  // Owned by the window rather than the badge, whose style sheet would colour the popover's palette.
  auto* pop = new QWidget(window(), Qt::Popup);
  // The popover is built anew for each showing, so its text and its Send state are those of the
  // draft at that moment; a later setDraft() redraws only the badge.
  pop->setAttribute(Qt::WA_DeleteOnClose);
  pop->setObjectName("diff-draft-popover");
  popover_ = pop;
  auto* column = new QVBoxLayout(pop);
  column->setContentsMargins(Metrics::roomy, Metrics::roomy, Metrics::roomy, Metrics::roomy);
  column->setSpacing(Metrics::medium);
  auto* title = new QLabel(tr("Draft in ") + QString::fromStdString(target_.title), pop);
  title->setTextFormat(Qt::PlainText);
  setAppFont(title, AppFont::headline());
  setTextRole(title, ColorRole::primaryText);
  column->addWidget(title);
  // Tests the text and not `count_`, so a draft that holds text but counts 0 comments is still
  // shown.
  if (!draft_.empty()) {
    auto* text = new QLabel(QString::fromStdString(draft_), pop);
    text->setObjectName("diff-draft-text");
    // Without this a QLabel guesses the format, and code in the draft that resembles HTML would be
    // rendered as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = text->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    text->setFont(mono);
    auto* scroll = new QScrollArea(pop);
    scroll->setFrameShape(QFrame::NoFrame);
    // The draft sits on the popover's own background, in the scheme's text colour.
    scroll->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    setTextRole(text, ColorRole::primaryText);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    // The height follows the text wrapped at 352 pixels, within 20 to 260: text needing 90 gets
    // 90, text needing 900 gets 260 and scrolls.
    scroll->setFixedHeight(std::clamp(text->heightForWidth(352), 20, 260));
    column->addWidget(scroll);
  } else {
    auto* hint = new QLabel(tr("Select code (or a commit message) and start typing to comment on it. Comments are added "
                               "to this conversation's draft."),
                            pop);
    hint->setWordWrap(true);
    setTextRole(hint, ColorRole::secondaryText);
    column->addWidget(hint);
  }
  auto* buttons = new QHBoxLayout();
  if (target_.open) {
    auto* open = new QPushButton(tr("Go to Conversation"), pop);
    open->setObjectName("diff-draft-open-conversation");
    // The badge is the connection's context because the popover belongs to the window and could
    // outlast it; the handler uses `target_` and must not run once the badge is gone. Closing
    // deletes the popover later, through the event loop, so the button survives its own handler.
    connect(open, &QPushButton::clicked, this, [this, pop] {
      pop->close();
      target_.open();
    });
    buttons->addWidget(open);
  }
  buttons->addStretch(1);
  if (target_.send) {
    auto* send = new QPushButton(tr("Send"), pop);
    send->setObjectName("diff-draft-send");
    send->setDefault(true);
    // A draft of nothing but spaces and line breaks cannot be sent.
    send->setEnabled(!isBlank(QString::fromStdString(draft_)));
    connect(send, &QPushButton::clicked, this, [this, pop] {
      pop->close();
      target_.send();
    });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), pop);
    // Goes through the button, so the keys follow the same path as a click and a blank draft stays
    // unsent.
    connect(shortcut, &QShortcut::activated, send, [send] {
      if (send->isEnabled()) send->click();
    });
    buttons->addWidget(send);
  }
  column->addLayout(buttons);
  // The width is fixed before adjustSize() so that the wrapped labels get their height for it, and
  // the popover is placed only once its size is known.
  pop->setFixedWidth(380);
  pop->adjustSize();
  ScreenFit::placePopup(pop, this, ScreenFit::Side::below, 4, /*alignRight=*/true);
  pop->show();
}

DiffCommentSheet::DiffCommentSheet(DiffCommentTarget target, std::function<bool(const std::string&)> onAdd, QWidget* parent)
    : QDialog(parent), target_(std::move(target)), onAdd_(std::move(onAdd)) {
  SheetScaffold sheet(this, {.objectName = "diff-comment-sheet", .title = tr("Comment"), .width = 480, .height = 220,
                             .saveShortcut = true});
  auto* reference = new QLabel(QString::fromStdString(target_.headLine()), sheet.bodyWidget());
  reference->setObjectName("diff-comment-reference");
  reference->setTextFormat(Qt::PlainText);
  reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
  reference->setWordWrap(true);
  setTextRole(reference, ColorRole::secondaryText);
  sheet.body()->addWidget(reference);
  if (target_.highlight) {
    auto* highlight = new QLabel(QStringLiteral("\u2605 ") + QString::fromStdString(*target_.highlight), sheet.bodyWidget());
    highlight->setObjectName("diff-comment-highlight");
    highlight->setTextFormat(Qt::PlainText);
    highlight->setWordWrap(true);
    setTextRole(highlight, ColorRole::secondaryText);
    sheet.body()->addWidget(highlight);
  }
  field_ = new QPlainTextEdit(sheet.bodyWidget());
  field_->setObjectName("diff-comment-field");
  field_->setMinimumHeight(90);
  // Tab moves on to the buttons instead of typing a tab character into the comment.
  field_->setTabChangesFocus(true);
  sheet.body()->addWidget(field_, 1);
  error_ = sheet.addErrorLabel("diff-comment-error");
  sheet.addCancelButton(tr("Cancel"), "diff-comment-cancel");
  add_ = sheet.addPrimaryButton(tr("Add Comment"), "diff-comment-add");
  // The field starts empty and textChanged has not fired yet, so the button has to be disabled by
  // hand.
  add_->setEnabled(false);
  connect(field_, &QPlainTextEdit::textChanged, this, [this] { add_->setEnabled(!isBlank(field_->toPlainText())); });
  connect(add_, &QPushButton::clicked, this, [this] { add(); });
  sheet.finish();
  // Put off until the event loop runs, after the constructor has returned; with the field as
  // context the call is dropped if the field is deleted first.
  QTimer::singleShot(0, field_, [f = field_] { f->setFocus(); });
}

void DiffCommentSheet::add() {
  const QString text = field_->toPlainText();
  if (isBlank(text)) return;
  // The text goes out as typed, untrimmed. Without a callback the sheet simply accepts.
  if (onAdd_ && !onAdd_(text.toStdString())) {
    // A failure never closes the sheet without a word: the comment stays for another try.
    error_->setText(tr("The draft is being sent right now. Your comment is still here; add it again in a moment."));
    error_->show();
    return;
  }
  accept();
}

}  // namespace orvek

#include "moc_DiffDraftBadge.cpp"
