/*
 * Builds a window-modal reply dialog once, in its constructor, and then keeps its widgets in step
 * with a shared model. Typing writes the field's text to the model, and the send button and its
 * two menu actions ask the model to start a send. In the other direction, render() runs through
 * observeRendering and copies the model's state onto the widgets. The text, the sending flag and
 * the last error live in the model; the dialog itself holds little more than pointers to the
 * widgets it changes later. The field's size is a separate matter: fieldHeight() derives it from
 * the document and styleField() applies it.
 */
#include "App/HomeFeed/ExpandedReplySheet.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

#include "App/Conversation/McpAppContextCenter.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"
#include "App/Networking/API/ReplyRecords.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/ToolCallViews.h"
#include "AppCore/VMEmoji.h"
#include "DrevanKit/APIError.h"
#include "DrevanWire/ChatRequest.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

ExpandedReplySheet::ExpandedReplySheet(std::shared_ptr<ExpandedReplyModel> model,
                                       std::optional<PreparedBody> contextBody, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowModality(Qt::WindowModal);
  SheetScaffold sheet(this, {.objectName = "expanded-reply-sheet",
                             .title = QStringLiteral("Reply"),
                             .header = SheetHeader::toolbar,
                             .titleFont = AppFont::headline(),
                             .bodyMargins = {0, 0, 0, 12},
                             .bodySpacing = 0,
                             .minimumWidth = 440,
                             .width = 520});
  const RecentConversation& conv = model_->conversation();

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::compact);
  headerRow->setSpacing(Metrics::compact);
  auto* emoji = new QLabel(QString::fromStdString(VMEmoji::display(conv.vmEmoji, conv.vmName)), header);
  emoji->setObjectName("expanded-reply-emoji");
  emoji->setFixedSize(24, 24);
  emoji->setAlignment(Qt::AlignCenter);
  QFont emojiFont = emoji->font();
  emojiFont.setPointSizeF(15);
  emoji->setFont(emojiFont);
  // Gray at 140/255, about 55 % opaque, marks a VM that is not running; for a running one no style
  // is set.
  if (!conv.vmIsRunning) emoji->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color(ColorRole::neutralGray, emoji, 140 / 255.0))));
  headerRow->addWidget(emoji);
  auto* names = new QVBoxLayout();
  names->setSpacing(Metrics::hairline);
  auto* title = new QLabel(QString::fromStdString(model_->title()), header);
  title->setObjectName("expanded-reply-title");
  QFont titleFont = AppFont::subheadline().font(1.0);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  // A title that contains markup such as "<b>" shows it literally; a QLabel would otherwise guess
  // the format from the text.
  title->setTextFormat(Qt::PlainText);
  // The ignored width lets the row squeeze a long title, whose size hint would otherwise push the
  // dialog wider.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* vm = new QLabel(QString::fromStdString(conv.vmName), header);
  vm->setFont(AppFont::caption2().monospaced().font(1.0));
  setTextRole(vm, ColorRole::secondaryText);
  names->addWidget(title);
  names->addWidget(vm);
  headerRow->addLayout(names, 1);
  sheet.body()->addWidget(header);

  // The context view takes the caches by reference, so a body without them is left out like an
  // empty one, and the divider then follows the header directly.
  if (contextBody && !contextBody->text.empty() && contextBody->caches) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("expanded-reply-context");
    scroll->setFrameShape(QFrame::NoFrame);
    // The text takes the viewport's width and wraps there, so only vertical scrolling is needed
    // once it is taller than the 160 limit.
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(160);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* text = new FormattedTextView(contextBody->text, contextBody->cacheKey, AppFont::body(), *contextBody->caches);
    text->setContentsMargins(Metrics::large, Metrics::none, Metrics::large, Metrics::regular);
    setTextRole(text, ColorRole::secondaryText);
    scroll->setWidget(text);
    sheet.body()->addWidget(scroll);
  }
  auto* divider = new RoleFill(ColorRole::separator, 1.0, this);
  divider->setObjectName("expanded-reply-divider");
  divider->setFixedHeight(1);
  sheet.body()->addWidget(divider);

  auto* area = new QWidget(this);
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(Metrics::large, Metrics::medium, Metrics::large, Metrics::none);
  areaLayout->setSpacing(Metrics::snug);
  auto* row = new QHBoxLayout();
  row->setSpacing(Metrics::compact);
  field_ = new QPlainTextEdit(area);
  field_->setObjectName("expanded-reply-field");
  field_->setAccessibleName("Reply");
  field_->setFont(AppFont::body().font(1.0));
  // Tab moves on to the next control and is not typed into the reply.
  field_->setTabChangesFocus(true);
  field_->setFrameShape(QFrame::NoFrame);
  // With no document margin, the style sheet's padding and border are the only space around the
  // lines, which is what fieldHeight() counts on.
  field_->document()->setDocumentMargin(0);
  field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Sizes the empty field before the first text change can arrive.
  styleField();
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    model_->text.set(field_->toPlainText().toStdString());
    // The height changes only when the line count, held within 1 to 8, does, so typing within a
    // line does not set the style sheet again.
    if (field_->height() != fieldHeight()) styleField();
  });
  row->addWidget(field_, 1, Qt::AlignBottom);

  sendButton_ = new QToolButton(area);
  sendButton_->setObjectName("expanded-reply-send");
  sendButton_->setAccessibleName("Send reply");
  sendButton_->setToolTip("Send reply");
  // The width is 34 for the face and 14 for the menu's part. The style sheet in render() repeats
  // these numbers (radius 17 is half of 34, padding and menu width are 14), so they have to change
  // together.
  sendButton_->setFixedSize(34 + 14, 34);
  sendButton_->setIconSize(QSize(16, 16));
  // In this mode a click on the face emits clicked, while the arrow's part opens the menu, so a
  // plain send needs no menu.
  sendButton_->setPopupMode(QToolButton::MenuButtonPopup);
  auto* menu = new QMenu(sendButton_);
  menu->setObjectName("expanded-reply-send-menu");
  queueAction_ = menu->addAction(Icons::icon("clock"), QStringLiteral("Queue after agent finishes"));
  queueAction_->setObjectName("expanded-reply-queue");
  compactAction_ = menu->addAction(Icons::icon("arrow.down.right.and.arrow.up.left"), QStringLiteral("Compact and send"));
  compactAction_->setObjectName("expanded-reply-compact");
  sendButton_->setMenu(menu);
  // While a send is under way a white spinner stands in for the arrow, centred on the round face.
  auto* spinner = new MiniSpinner(14, sendButton_);
  spinner->setObjectName("expanded-reply-sending");
  spinner->setTint(color(ColorRole::onTint, this));
  // Clicks pass through the spinner to the button beneath it.
  spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  // (34 - 14) / 2 = 10, so the spinner covers 10 to 24 on both axes; the 14 of the menu's part are
  // left out of the sum.
  spinner->move((34 - 14) / 2, (34 - 14) / 2);
  spinner->hide();
  sendingSpinner_ = spinner;
  // The three triggers differ only in their flags: plain, queue, compact. None of them sets both.
  connect(sendButton_, &QToolButton::clicked, this, [this] { start(false, false); });
  connect(queueAction_, &QAction::triggered, this, [this] { start(true, false); });
  connect(compactAction_, &QAction::triggered, this, [this] { start(false, true); });
  row->addWidget(sendButton_, 0, Qt::AlignBottom);
  areaLayout->addLayout(row);
  auto* error = new QLabel(area);
  error->setObjectName("expanded-reply-error");
  error->setWordWrap(true);
  error->setFont(AppFont::caption().font(1.0));
  setTextRole(error, ColorRole::error);
  errorLabel_ = error;
  areaLayout->addWidget(error);
  sheet.body()->addWidget(area);
  // Spare height goes below the reply area, so the parts above stay together at the top.
  sheet.body()->addStretch(1);

  sheet.addCancelButton(QStringLiteral("Cancel"), "expanded-reply-cancel");
  sheet.finish();
  // This comes after all widgets are made, because render() uses the field, button, actions,
  // spinner and error label without null checks.
  platform::observeRendering(this, [this] { render(); });
  // The field takes the keyboard a moment after the sheet shows.
  QTimer::singleShot(150, this, [this] { field_->setFocus(Qt::OtherFocusReason); });
}

// Nothing is returned here: progress and failure come back through the model's sending and
// sendError, which render() reads.
void ExpandedReplySheet::start(bool queue, bool compact) { model_->start(queue, compact); }

namespace {
// The reply field's padding inside its capsule and its outline's width.
constexpr int kFieldPaddingV = 9;
constexpr int kFieldPaddingH = 14;
// The outline counts in the height too: fieldHeight() adds it and the vertical padding at top and
// bottom, 2 * (9 + 1) = 20 in all.
constexpr int kFieldBorder = 1;
}  // namespace

int ExpandedReplySheet::fieldHeight() const {
  // The plain-text layout measures its document in lines.
  const int lines = std::clamp(static_cast<int>(std::lround(field_->document()->size().height())), 1, 8);
  // With a line spacing of 18, three lines give 3 * 18 + 20 = 74, and twenty lines are held at 8 *
  // 18 + 20 = 164.
  return lines * QFontMetrics(field_->font()).lineSpacing() + 2 * (kFieldPaddingV + kFieldBorder);
}

// Height and style are set together because the corner radius depends on the height.
void ExpandedReplySheet::styleField() {
  const int height = fieldHeight();
  field_->setFixedHeight(height);
  // It scrolls only once it stops growing.
  const int lines = static_cast<int>(std::lround(field_->document()->size().height()));
  // The count is read here without the clamp, as fieldHeight() gives the same result for 8 lines
  // and for 9.
  field_->setVerticalScrollBarPolicy(lines > 8 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  QColor outline = color(ColorRole::secondaryText, this);
  outline.setAlphaF(0.25f);
  // A field 34 high gets radius 17, a full capsule; one 74 high gets 18, so it keeps straight
  // sides between rounded corners.
  const int radius = std::min(height / 2, 18);
  // The colours go in as fixed text and do not follow the palette by themselves, which is why
  // changeEvent() calls this again. The object name in the selector keeps the border and padding
  // off the field's child widgets.
  field_->setStyleSheet(QStringLiteral("QPlainTextEdit#expanded-reply-field { border: %1px solid %2; "
                                       "border-radius: %3px; padding: %4px %5px; background: %6; color: %7; }")
                            .arg(kFieldBorder)
                            .arg(cssColor(outline))
                            .arg(radius)
                            .arg(kFieldPaddingV)
                            .arg(kFieldPaddingH)
                            .arg(cssColor(color(ColorRole::raisedBackground, palette())),
                                 cssColor(color(ColorRole::primaryText, this))));
}

// The check on field_ covers a palette change that arrives while the constructor has not yet made
// the field.
void ExpandedReplySheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The capsule's colours follow the colour scheme.
  if (event->type() == QEvent::PaletteChange && field_) styleField();
}

// Writes only to widgets and never to the model, so it can run any number of times.
void ExpandedReplySheet::render() {
  const bool sending = model_->sending.get();
  const bool canSend = model_->canSend();
  // The text cannot be edited while it is being sent.
  field_->setEnabled(!sending);
  sendButton_->setEnabled(canSend);
  queueAction_->setEnabled(model_->canQueue());
  compactAction_->setEnabled(model_->canCompact());
  // The inactive face is gray at 77/255, about 30 % opaque; the style sheet takes the colour in
  // its ARGB form so that this alpha is kept.
  const QColor face = canSend ? color(ColorRole::accent, this) : color(ColorRole::neutralGray, this, 77 / 255.0);
  // The round face; the menu's part beside it stays plain, marked by its arrow.
  sendButton_->setStyleSheet(QStringLiteral("QToolButton#expanded-reply-send { background: %1; border: none; "
                                            "border-radius: 17px; padding-right: 14px; }"
                                            "QToolButton#expanded-reply-send::menu-button { border: none; "
                                            "background: transparent; width: 14px; }")
                                 .arg(face.name(QColor::HexArgb)));
  sendButton_->setIcon(sending ? QIcon() : Icons::icon("arrow.up", color(ColorRole::onTint, this)));
  sendingSpinner_->setVisible(sending);
  const auto& error = model_->sendError.get();
  // The header holds the label as a plain QWidget; the cast is valid because the constructor
  // stores a QLabel there.
  auto* label = static_cast<QLabel*>(errorLabel_);
  label->setText(error ? QString::fromStdString(*error) : QString());
  // Visibility follows the presence of an error, not its text; a hidden label takes no room in the
  // layout.
  label->setVisible(error.has_value());
}

}  // namespace orvek

#include "moc_ExpandedReplySheet.cpp"
