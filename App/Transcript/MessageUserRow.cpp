/*
 * Builds the row for one message_user call: the constructor asks the call for its presentation
 * once and adds the matching widget, so a call whose state changes needs a new row. The bubble
 * stacks the quote, the typed text and the attachments in a rounded panel, with a selection
 * overlay on that panel when the host supplies monitors and a clock. The typed text redraws itself
 * from wall time, while image loads and file opens run as coroutines started on a TaskScope
 * member. Jumps and file opens go out through callbacks in the context. A separate widget lays out
 * the agent's emoji reactions as chips.
 */
#include "App/Transcript/MessageUserRow.h"

#include <QtGui/QAction>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/RemoteImage.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/TextSelectionView.h"
#include "App/Transcript/TranscriptCardHost.h"
#include "Platform/MainQueue.h"
#include "Platform/TaskScope.h"
#include "Platform/Widgets/Desktop.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Constructing the layout with w installs it on w, and a widget takes one layout, so call this
// once per widget. Margins default to zero in place of the style's own.
QVBoxLayout* rowStack(QWidget* w, int spacing, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return layout;
}

// The identifier becomes the accessible name too. A caller that has real text to speak must set
// its accessible name after this call, as the typed text and the reaction note do, or the
// identifier would replace it.
void identify(QWidget* w, const char* identifier) {
  w->setObjectName(identifier);
  w->setAccessibleName(QString::fromLatin1(identifier));
}

// The bubble's fill: the platform's fifth grey.
QColor bubbleFill(const QPalette& palette) {
  return color(ColorRole::bubbleBackground, palette);
}

// A rounded panel filled with a colour (and an optional hairline) behind its children.
class RoundedPanel : public QWidget {
 public:
  // The fill is a function, not a colour: each paint calls it with the panel's current palette, so
  // a theme change is picked up on the next repaint without rebuilding the panel.
  RoundedPanel(std::function<QColor(const QPalette&)> fill, qreal radius, bool border, QWidget* parent = nullptr)
      : QWidget(parent), fill_(std::move(fill)), radius_(radius), border_(border) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half of the 0.5 pen width, so the stroke stays inside the widget: at 100 wide the path runs
    // from 0.25 to 99.75 and the line covers 0 to 100. With no inset its outer half would be
    // clipped.
    const qreal inset = border_ ? 0.25 : 0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    painter.fillPath(path, fill_(palette()));
    if (border_) {
      QColor line = color(ColorRole::separator, palette());
      // The hairline is drawn at half the separator's own opacity, so an alpha of 0.6 becomes 0.3.
      line.setAlphaF(line.alphaF() * 0.5f);
      painter.setPen(QPen(line, 0.5));
      painter.drawPath(path);
    }
  }

 private:
  std::function<QColor(const QPalette&)> fill_;
  qreal radius_;
  bool border_;
};

// An attached image, loaded once it is first shown, with the account's token (as the screen holds it then) when it
// lives on the agent.
class AttachmentImage : public QLabel {
 public:
  AttachmentImage(Net::ServicesPtr net, QUrl url, std::optional<std::string> token, std::optional<std::string> agentURL, QString alt,
                  QWidget* parent)
      : QLabel(parent), net_(std::move(net)), url_(std::move(url)), token_(std::move(token)), agentURL_(std::move(agentURL)) {
    // The loading text stands in until the task replaces it with the pixmap or the failure text; a
    // QLabel shows one or the other, so setting the pixmap clears the text.
    identify(this, "message-user-image");
    setToolTip(plainToolTip(alt));
    setText(QStringLiteral("Loading image\u2026"));
    setTextRole(this, ColorRole::secondaryText);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    // A widget gets a show event every time it is shown again, for example after its parent was
    // hidden. The flag limits loading to the first one, and it is not reset, so a failed load
    // keeps its failure text for the life of this widget.
    if (started_) return;
    started_ = true;
    std::optional<RemoteImageAccess> access;
    const auto token = rowAuthToken(this, token_);
    // Access needs both a token and an agent URL; with either missing the image is requested
    // without credentials. The agent's URL travels with the token, as the one address listed for
    // it.
    if (token && agentURL_) access = RemoteImageAccess{*token, {QUrl(QString::fromStdString(*agentURL_))}};
    tasks_.start([this, net = net_, url = url_, access]() -> QCoro::Task<> {
      const RemoteImageResult result =
          co_await tasks_.guard(loadRemoteImageData(net, url, access, std::string("message-user-image")));
      if (const auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
        QPixmap pixmap = QPixmap::fromImage(loaded->image.image);
        // Only shrinks: an image of 720 by 500 becomes 360 by 250, while one 200 wide keeps its
        // size.
        if (pixmap.width() > 360) pixmap = pixmap.scaledToWidth(360, Qt::SmoothTransformation);
        setPixmap(pixmap);
      } else {
        setText(QStringLiteral("Image unavailable"));
      }
    });
  }

 private:
  Net::ServicesPtr net_;
  QUrl url_;
  std::optional<std::string> token_;
  std::optional<std::string> agentURL_;
  bool started_ = false;
  platform::TaskScope tasks_;
};

}  // namespace

// ---- ContentButton ----

ContentButton::ContentButton(QWidget* parent) : QAbstractButton(parent) {
  // The height depends on the width because the child labels may wrap. The size methods below all
  // hand the question to the layout and fall back when none is installed yet, which is the case
  // between construction and the caller adding one.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QSize ContentButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

QSize ContentButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

bool ContentButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int ContentButton::heightForWidth(int width) const {
  return layout() ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

// QAbstractButton leaves paintEvent pure virtual, so an override is required. It draws nothing,
// since the child widgets are the whole look of the button.
void ContentButton::paintEvent(QPaintEvent*) {}

// ---- typed text ----

MessageUserTypedText::MessageUserTypedText(const MessageUserCall& call, std::optional<platform::Instant> typingSince,
                                           std::optional<double> typingSecondsOverride, platform::Scheduler* clock,
                                           QWidget* parent)
    : SelectableTextView(parent),
      full_(MessageUserTyping::styled(call.richText)),
      since_(clock ? typingSince : std::nullopt),
      override_(typingSecondsOverride),
      clock_(clock) {
  // The order matters: the identifier set here as accessible name is replaced below by the call's
  // full text, so a screen reader gets the whole message even while characters are hidden. The
  // closing frame() shows the first state at once and, if the typing still runs, starts the timer
  // chain.
  identify(this, "message-user-text");
  total_ = MessageUserTyping::characterCount(full_.text);
  visible_ = total_;
  setAccessibleName(QString::fromStdString(call.text));
  frame();
}

QString MessageUserTypedText::accessibilityValue() const {
  // Both tests are needed: the last character can already be visible while the duration has not
  // quite run out, and then nothing is hidden any more.
  return typing_ && visible_ < total_ ? QStringLiteral("typing") : QString();
}

// One step of the typing, which schedules its own successor. The visible count is worked out from
// the time elapsed since the start, not from the number of frames, so a late frame catches up and
// a row rebuilt midway resumes at the right character.
void MessageUserTypedText::frame() {
  const double d = MessageUserTyping::duration(total_, override_);
  // The constructor drops the start time when there is no clock, so a set since_ implies a
  // non-null clock_. The scheduling below relies on the same rule, because typing_ is true only
  // with a start time.
  const double elapsed = since_ ? clock_->nowWall().timeIntervalSince(*since_) : 0;
  typing_ = since_ && elapsed < d;
  visible_ = typing_ ? MessageUserTyping::visibleCharacterCount(total_, elapsed, override_) : total_;
  // The shown text is cut from full_ on each frame; full_ itself stays whole, so the final frame
  // restores the complete text and its spans.
  const auto shown = visible_ < total_ ? MessageUserTyping::revealed(full_, visible_) : full_;
  setStyledText(shown.text, shown.spans);
  setAccessibleDescription(accessibilityValue());
  if (!typing_) {
    tick_.reset();
    return;
  }
  // One frame at a time while the typing runs.
  QPointer<MessageUserTypedText> self(this);
  // The timer handle is replaced each frame, so one tick is pending at a time. The guarded pointer
  // turns a callback that arrives after the view's deletion into a no-op.
  tick_ = clock_->schedule(platform::seconds(1.0 / 60), platform::mainExecutor(), [self] {
    if (self) self->frame();
  });
}

// ---- row ----

QString MessageUserRow::sendingText(const MessageUserCall& call) {
  // The attachment wording depends on the count in the call's input: 0 gives the plain text, 1 or
  // more the attachments text.
  return call.inputAttachmentCount > 0 ? QStringLiteral("Sending attachments\u2026") : QStringLiteral("Sending\u2026");
}

MessageUserRow::MessageUserRow(MessageUserCall call, MessageSnapshot message, QString accessibilityLabel,
                               MessageUserRowContext context, QWidget* parent)
    : QWidget(parent),
      call_(std::move(call)),
      message_(std::move(message)),
      accessibilityLabel_(std::move(accessibilityLabel)),
      context_(std::move(context)) {
  setObjectName("message-user-row");
  // The arguments have been moved into the members by now, so the builders must read call_,
  // message_ and context_, never the emptied parameters.
  auto* layout = rowStack(this, 0);
  using P = MessageUserCall::Presentation;
  switch (call_.presentation()) {
    case P::sending: layout->addWidget(statusLine(sendingText(call_), "message-user-sending")); break;
    case P::notSent: layout->addWidget(statusLine(QStringLiteral("Not sent."), "message-user-not-sent")); break;
    case P::failed: layout->addWidget(failureCard()); break;
    case P::reaction: layout->addWidget(reactionNote()); break;
    case P::bubble: layout->addWidget(bubble()); break;
  }
}

MessageUserRow::~MessageUserRow() {
  // The selection overlay refers to the selection: it goes first.
  delete bubble_;
}

QWidget* MessageUserRow::statusLine(const QString& text, const char* identifier) {
  auto* label = new QLabel(text, this);
  identify(label, identifier);
  // Plain text keeps a QLabel from detecting markup and rendering it as rich text. The other
  // labels that show message content set it for the same reason.
  label->setTextFormat(Qt::PlainText);
  label->setContentsMargins(Metrics::regular, Metrics::tight, Metrics::regular, Metrics::tight);
  setAppFont(label, AppFont::footnote());
  setTextRole(label, ColorRole::secondaryText);
  return label;
}

// Call only when the call has a target excerpt, since it is dereferenced unchecked; bubble() tests
// for it. The button has no parent at first and gets one when bubble() adds it to its stack.
QWidget* MessageUserRow::quote() {
  auto* button = new ContentButton;
  button->setObjectName("message-user-quote");
  const QString excerpt = QString::fromStdString(*call_.display.targetExcerpt);
  button->setAccessibleName(QStringLiteral("Reply to \u201c") + excerpt + QStringLiteral("\u201d"));
  button->setAccessibleDescription(call_.targetMessageID ? QStringLiteral("Shows the message") : QString());
  // Without a target id the quote is still shown but cannot be clicked. The handler tests the id
  // again along with the host's callback, which may be empty even when the button is enabled.
  button->setEnabled(call_.targetMessageID.has_value());
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  auto* bar = new RoundedPanel([](const QPalette& p) { return color(ColorRole::accent, p); }, 1.5, false, button);
  bar->setFixedWidth(3);
  row->addWidget(bar);
  auto* text = new QLabel(excerpt, button);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
  setAppFont(text, AppFont::subheadline());
  setTextRole(text, ColorRole::secondaryText);
  row->addWidget(text, 1);
  connect(button, &QAbstractButton::clicked, this, [this] {
    if (call_.targetMessageID && context_.jumpToMessage) context_.jumpToMessage(*call_.targetMessageID);
  });
  return button;
}

// Empty parts are left out, so a call with attachments and no text yields a bubble of attachments
// alone. The right margin belongs to the outer widget, outside the filled panel, and keeps the
// fill away from the row's right edge.
QWidget* MessageUserRow::bubble() {
  auto* outer = new QWidget(this);
  outer->setObjectName("message-user-bubble");
  outer->setAccessibleName(accessibilityLabel_);
  bubble_ = outer;
  auto* outerLayout = new QHBoxLayout(outer);
  outerLayout->setContentsMargins(Metrics::none, Metrics::none, Metrics::section, Metrics::none);
  auto* panel = new RoundedPanel(bubbleFill, 18, false, outer);
  auto* stack = rowStack(panel, 8, QMargins(12, 8, 12, 8));
  if (call_.display.targetExcerpt) stack->addWidget(quote());
  if (!call_.text.empty()) {
    std::optional<platform::Instant> since;
    // A message with no recorded start leaves since empty, and its text then shows whole from the
    // first frame. This is the usual way to turn typing off for one message.
    if (auto it = context_.typingStarts.find(message_.messageID()); it != context_.typingStarts.end()) since = it->second;
    auto* text = new MessageUserTypedText(call_, since, context_.typingSecondsOverride, context_.scheduler, panel);
    setAppFont(text, AppFont::points(15));
    setTextRole(text, ColorRole::primaryText);
    // The fragment gets the full plain text at once, independent of how many characters are typed
    // in so far.
    SelectableTextFragment::attach(text, SelectableTextFragment::plain(QString::fromStdString(call_.richText.plainText()),
                                                                       QStringLiteral("\n\n")));
    stack->addWidget(text);
  }
  if (!call_.display.attachments.empty()) stack->addWidget(attachments(panel));
  outerLayout->addWidget(panel, 1);
  // Both pointers are dereferenced here, so both are required. The selection must exist before the
  // overlay that takes a reference to it; the overlay is a child of the panel, while the row owns
  // the selection.
  if (context_.monitors && context_.scheduler) {
    selection_ = std::make_unique<TextSelection>();
    new TextSelectionView(panel, *selection_, *context_.monitors, *context_.scheduler);
  }
  return outer;
}

// One entry per attachment, in the call's order. An image for which a URL can be made is shown
// inline; an image without one falls through and gets a file chip like other attachments.
QWidget* MessageUserRow::attachments(QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName("message-user-attachments");
  auto* stack = rowStack(list, 8);
  for (const auto& attachment : call_.display.attachments) {
    if (attachment.isImage()) {
      if (auto url = MessageUserAttachmentURL::make(call_, attachment, context_.agentURL, false)) {
        stack->addWidget(new AttachmentImage(context_.net, *url, context_.authToken, context_.agentURL,
                                             QString::fromStdString(attachment.name), list));
        continue;
      }
    }
    auto* chip = new ContentButton(list);
    chip->setObjectName("message-user-file");
    chip->setCursor(Qt::PointingHandCursor);
    chip->setAccessibleName(QString::fromStdString(attachment.name + ", " + attachment.sizeText()));
    auto* panel = new RoundedPanel([](const QPalette& p) { return color(ColorRole::groupedBackground, p); }, 8, true,
                                   chip);
    auto* chipRow = new QHBoxLayout(panel);
    chipRow->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
    chipRow->setSpacing(Metrics::snug);
    auto* icon = new QLabel(panel);
    icon->setPixmap(Icons::pixmap("doc", 14, color(ColorRole::primaryText, palette())));
    chipRow->addWidget(icon);
    auto* name = new ElidedText(QString::fromStdString(attachment.name), Qt::ElideMiddle, panel);
    name->setObjectName("message-user-file-name");
    chipRow->addWidget(name, 1);
    auto* size = new QLabel(QString::fromStdString(attachment.sizeText()), panel);
    size->setObjectName("message-user-file-size");
    size->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTextRole(size, ColorRole::secondaryText);
    chipRow->addWidget(size);
    auto* chipLayout = rowStack(chip, 0);
    chipLayout->addWidget(panel);
    setAppFont(chip, AppFont::footnote());
    // The attachment is captured by value, because the loop's reference should not be relied on at
    // click time. The URL is made anew on each click, with a different last argument from the
    // inline image, and no URL means the click does nothing.
    connect(chip, &QAbstractButton::clicked, this, [this, attachment] {
      const auto url = MessageUserAttachmentURL::make(call_, attachment, context_.agentURL, true);
      if (!url) return;
      MessageFileOpening::Open open = context_.openLocal;
      if (!open) open = [](const QUrl& local) { platform::openOrExplain(local, "the file"); };
      // Nothing is shown in the row meanwhile, and failures are not reported there.
      tasks_.start([net = context_.net, url = *url, token = rowAuthToken(this, context_.authToken),
                    agent = context_.agentURL,
                    open]() -> QCoro::Task<> {
        co_await MessageFileOpening::open(net, url, token, agent, open);
      });
    });
    stack->addWidget(chip, 0, Qt::AlignLeft);
  }
  return list;
}

QWidget* MessageUserRow::reactionNote() {
  auto* button = new ContentButton(this);
  identify(button, "message-user-reaction");
  button->setAccessibleName(QString::fromStdString(call_.statusText()));
  button->setEnabled(call_.targetMessageID.has_value());
  auto* stack = rowStack(button, 0, QMargins(12, 2, 12, 2));
  auto* text = new SelectableTextView(button);
  // Mouse events pass through the text to the button below it. Otherwise the text view would take
  // the clicks that should jump to the message.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  const QString head = QStringLiteral("Reacted ") + QString::fromStdString(call_.reaction) + QStringLiteral(" to ");
  const QString quoted =
      QStringLiteral("\u201c") + QString::fromStdString(call_.display.targetExcerpt.value_or("")) + QStringLiteral("\u201d");
  // The underline covers the quoted part only, so its start is the length of the head, counted in
  // UTF-16 units. A thumbs-up reaction to "Done" gives a head of 8 + 2 + 4 = 14, the emoji taking
  // two units, and a quoted part of 6 with its quotation marks: the span is 14, 6. A missing
  // excerpt leaves just the two marks.
  text->setStyledText(head + quoted,
                      {{static_cast<int>(head.size()), static_cast<int>(quoted.size()),
                        SelectableTextView::dottedUnderline, {}}});
  setAppFont(text, AppFont::footnote());
  setTextRole(text, ColorRole::secondaryText);
  stack->addWidget(text);
  connect(button, &QAbstractButton::clicked, this, [this] {
    if (call_.targetMessageID && context_.jumpToMessage) context_.jumpToMessage(*call_.targetMessageID);
  });
  return button;
}

// Builds both states at once; opening and closing only switches visibility in renderFailure(). The
// header holds the same line twice, elided for the closed card and in full for the open one.
QWidget* MessageUserRow::failureCard() {
  auto* card = new RoundedPanel([](const QPalette& p) { return color(ColorRole::secondaryBackground, p); }, 14, true,
                                this);
  card->setObjectName("message-user-failure-card");
  card_ = card;
  auto* stack = rowStack(card, 8, QMargins(12, 10, 12, 10));
  auto* header = new ContentButton(card);
  identify(header, "message-user-failed");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  row->addWidget(new QLabel(QStringLiteral("\U0001F4AC"), header));
  const QString line = QStringLiteral("message_user failed: ") + QString::fromStdString(call_.resultText);
  cardLine_ = new ElidedText(line, Qt::ElideRight, header);
  cardLine_->setObjectName("message-user-failed-line");
  setAppFont(cardLine_, AppFont::subheadline().monospaced());
  row->addWidget(cardLine_, 1);
  cardText_ = new SelectableTextView(header);
  cardText_->setObjectName("message-user-failed-text");
  // The full line sits inside the header button, so clicks must pass through it for an open card
  // to close again. The values in the details lie outside the header and keep their mouse
  // handling.
  cardText_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cardText_->setText(line);
  setAppFont(cardText_, AppFont::subheadline().monospaced());
  row->addWidget(cardText_, 1);
  cardChevron_ = new QLabel(header);
  row->addWidget(cardChevron_, 0, Qt::AlignTop);
  stack->addWidget(header);
  cardDetails_ = new QWidget(card);
  auto* details = rowStack(cardDetails_, 8);
  // Captures by reference, which is fine because the lambda runs only within this function. Each
  // section attaches its value as a selectable fragment of its own.
  auto section = [&](const QString& label, const std::string& value, ColorRole role, const char* name) {
    auto* box = new QWidget(cardDetails_);
    auto* boxStack = rowStack(box, 4);
    auto* title = new QLabel(label, box);
    setAppFont(title, AppFont::caption().withWeight(AppFont::Weight::semibold));
    setTextRole(title, ColorRole::secondaryText);
    boxStack->addWidget(title);
    auto* valueView = new SelectableTextView(box);
    valueView->setObjectName(name);
    valueView->setText(QString::fromStdString(value));
    SelectableTextFragment::attach(valueView, SelectableTextFragment::plain(valueView->text(), QStringLiteral("\n\n")));
    setAppFont(valueView, AppFont::caption().monospaced());
    setTextRole(valueView, role);
    boxStack->addWidget(valueView);
    details->addWidget(box);
  };
  section(QStringLiteral("Input"), call_.inputJSON, ColorRole::primaryText, "message-user-failed-input");
  section(QStringLiteral("Error"), call_.resultText, ColorRole::error, "message-user-failed-error");
  stack->addWidget(cardDetails_);
  connect(header, &QAbstractButton::clicked, this, [this] {
    // Must come before the visibility changes: the host has to drop its cached sizes before the
    // card's height changes, or the row could be laid out at the old height.
    if (context_.invalidateRowSize) context_.invalidateRowSize();
    failureExpanded_ = !failureExpanded_;
    renderFailure();
  });
  // Comes last, since it uses the line, text, details and chevron pointers created above.
  // failureExpanded_ starts false, so the card opens in its one-line form.
  renderFailure();
  return card;
}

// Brings the card in line with failureExpanded_ and can be repeated freely. The chevron is a
// pixmap with its colour baked in, so it has to be made again when the palette changes as well as
// on a toggle.
void MessageUserRow::renderFailure() {
  cardLine_->setVisible(!failureExpanded_);
  cardText_->setVisible(failureExpanded_);
  cardDetails_->setVisible(failureExpanded_);
  const int size = 12;
  cardChevron_->setPixmap(
      Icons::pixmap(failureExpanded_ ? "chevron.down" : "chevron.right", size, color(ColorRole::secondaryText, palette())));
}

QMenu* MessageUserRow::makeBubbleMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copy = menu->addAction(Icons::icon("doc.on.doc"), QStringLiteral("Copy"));
  // The text is copied into the handler, so the menu does not depend on the row when the action
  // fires. It is the call's whole text, also while the typing is still under way.
  connect(copy, &QAction::triggered, menu, [text = call_.text] { copyToClipboard(text); });
  return menu;
}

void MessageUserRow::contextMenuEvent(QContextMenuEvent* event) {
  // The event position and the bubble's geometry are both in the row's coordinates because the
  // bubble is a direct child of the row. Outside it, or in a row with no bubble, the default
  // handling applies.
  if (!bubble_ || !bubble_->geometry().contains(event->pos())) {
    QWidget::contextMenuEvent(event);
    return;
  }
  QMenu* menu = makeBubbleMenu(this);
  // popup() returns at once, so the menu cannot be deleted here. Without this attribute each menu
  // opened would stay as a child until the row is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void MessageUserRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // card_ is set only by the failure presentation, so the test also guards the other card pointers
  // that renderFailure() uses without checking.
  if (event->type() == QEvent::PaletteChange && card_) renderFailure();
}

// ---- reactions ----

QString MessageUserReactionsRow::accessibilityText(const std::vector<MessageUserReaction>& reactions) {
  QStringList emojis;
  for (const auto& r : reactions) emojis << QString::fromStdString(r.emoji);
  return QStringLiteral("Agent reacted ") + emojis.join(QLatin1Char(' '));
}

MessageUserReactionsRow::MessageUserReactionsRow(std::vector<MessageUserReaction> reactions, QWidget* parent)
    : QWidget(parent) {
  setObjectName("message-reactions");
  setAccessibleName(accessibilityText(reactions));
  auto* row = new QHBoxLayout(this);
  // The chips overlap the bottom of the message above by kOverlap points (placed so by the view that stacks them).
  row->setContentsMargins(Metrics::none, Metrics::none, Metrics::compact, Metrics::none);
  row->setSpacing(Metrics::small);
  // The stretch comes before the chips and takes the spare width, which pushes them to the
  // trailing edge.
  row->addStretch(1);
  for (const auto& reaction : reactions) {
    auto* chip = new RoundedPanel([](const QPalette& p) { return color(ColorRole::groupedBackground, p); }, 9, true,
                                  this);
    chip->setObjectName("message-reaction-chip");
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(Metrics::snug, Metrics::hairline, Metrics::snug, Metrics::hairline);
    chipRow->setSpacing(Metrics::tight);
    auto* emoji = new QLabel(QString::fromStdString(reaction.emoji), chip);
    setAppFont(emoji, AppFont::subheadline());
    chipRow->addWidget(emoji);
    // A single reaction shows the emoji alone; the number appears from 2 upwards.
    if (reaction.count >= 2) {
      auto* count = new QLabel(QString::number(reaction.count), chip);
      count->setObjectName("message-reaction-count");
      setAppFont(count, AppFont::caption2());
      setTextRole(count, ColorRole::secondaryText);
      chipRow->addWidget(count);
    }
    row->addWidget(chip);
  }
}


}  // namespace orvek

#include "moc_MessageUserRow.cpp"
