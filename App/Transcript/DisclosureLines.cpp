/*
 * Builds the transcript's compact rows that open into a panel: reasoning, queued notices and
 * messages from other conversations. Each row puts a header with a chevron over an optional body;
 * a click on the header flips the row's own state, and render() then brings header, preview and
 * body in line with it. The body is made on opening and discarded on closing, so closed rows stay
 * light. Markdown is used when the row's context brings caches, otherwise shortened monospaced
 * text. Reasoning and conversation rows can take their closed height from a shared row-size cache,
 * and they ask for that height to be dropped when they open.
 */
#include "App/Transcript/DisclosureLines.h"

#include "App/Transcript/ToolGroupCall.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The first code point of the UTF-8 sequence at `i`.
char32_t leadingCodePoint(std::string_view s) {
  // The text must not be empty, since its first byte is read unchecked; isLineBreakCharacter tests
  // for that beforehand.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  // A continuation byte beyond the end counts as zero, so a sequence that is cut short is not read
  // past its end.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) & 0x3F : 0; };
  // For example, bytes C2 85 give (0x02 << 6) | 0x05 = 0x85, the next-line character.
  if ((c & 0xE0) == 0xC0) return static_cast<char32_t>(((c & 0x1F) << 6) | at(1));
  // For example, bytes E2 80 A8 give 0x2000 | 0 | 0x28 = 0x2028, the line separator.
  if ((c & 0xF0) == 0xE0) return static_cast<char32_t>(((c & 0x0F) << 12) | (at(1) << 6) | at(2));
  return static_cast<char32_t>(((c & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3));
}

// Looking at the first code point is enough: a carriage return followed by a line feed forms one
// cluster and is recognised by its 0x0D.
bool isLineBreakCharacter(std::string_view cluster) {
  if (cluster.empty()) return false;
  switch (leadingCodePoint(cluster)) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
  }
}

// Passing `w` to the constructor installs the layout, so `w` must not have one yet, and it owns
// the result.
QVBoxLayout* lineStack(QWidget* w, int spacing) {
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(spacing);
  return layout;
}

// Size and colour are drawn into the pixmap here, from the text scale and palette at this moment;
// the label does not redraw it later.
QLabel* symbolLabel(const char* symbol, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(parent);
  const int size = static_cast<int>(font.pointSize(appTextScale(parent)) + 2);
  label->setPixmap(Icons::pixmap(symbol, size, color(role, parent ? parent->palette() : QPalette())));
  label->setFixedSize(size, size);
  return label;
}

QLabel* plainLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Titles can contain names from outside. Without this, QLabel guesses the format and would
  // render text that looks like HTML as markup.
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// Returns null without caches, and callers must then supply a plain view themselves.
FormattedTextView* formattedMessage(const std::string& text, const std::string& key, MarkdownCaches* caches,
                                    QWidget* parent) {
  if (!caches) return nullptr;
  auto* view = makeFormattedText(text, key, *caches, AppFont::body(), parent);
  setAppFont(view, AppFont::callout());
  setTextRole(view, ColorRole::secondaryText);
  return view;
}

// The height of a line at `width`: while it is closed and there is a row-size cache, the committed height under its
// "collapsed:" id (measured and stored on the first ask); otherwise measured.
int disclosureLineHeight(const QWidget* line, const TranscriptLineContext& context, const std::string& id, bool closed,
                         int width) {
  // Measures through the layout and not through the line's own heightForWidth, which leads back to
  // this function. A call without a width uses the line's current one.
  const auto measure = [line](std::optional<double> w) {
    const QLayout* layout = line->layout();
    const int proposed = w ? static_cast<int>(*w) : line->width();
    const int height = !layout                          ? line->sizeHint().height()
                       : layout->hasHeightForWidth() ? layout->totalHeightForWidth(proposed)
                                                     : layout->totalSizeHint().height();
    return CommittedRowHeightCache::Size{static_cast<double>(proposed), static_cast<double>(height)};
  };
  // Without a cache every request is measured, whether the line is open or closed.
  if (!context.rowSizes) return static_cast<int>(measure(static_cast<double>(width)).height);
  const auto size = cachedRowSize(*context.rowSizes, id, 0, appTextScale(line), closed, static_cast<double>(width),
                                  measure);
  return static_cast<int>(size.height);
}

}  // namespace

// Skips line breaks at the start, takes characters up to the next break or the maximum, then trims
// spaces and tabs. Trimming comes last, so the result can be shorter than the maximum: "  Plan"
// with a maximum of 4 gives "Pl". If the first line that is not empty holds just blanks, the
// result is empty even when text follows below it.
std::string firstLine(std::string_view text, std::size_t maxCharacters) {
  const auto clusters = platform::graphemeClusters(text);
  std::size_t i = 0;
  while (i < clusters.size() && isLineBreakCharacter(clusters[i])) ++i;
  std::string out;
  std::size_t taken = 0;
  for (; i < clusters.size() && !isLineBreakCharacter(clusters[i]) && taken < maxCharacters; ++i, ++taken) {
    out.append(clusters[i]);
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && (out[begin] == ' ' || out[begin] == '\t')) ++begin;
  while (end > begin && (out[end - 1] == ' ' || out[end - 1] == '\t')) --end;
  return out.substr(begin, end - begin);
}

std::string disclosureTextHead(std::string_view text, std::size_t maxLines, std::size_t maxCharacters) {
  // The panel shows the kept text only; the tool rows' "Show all" label is dropped.
  return toolTextHead(text, maxLines, maxCharacters).head;
}

// ---- ElidedText ----

ElidedText::ElidedText(QString text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), mode_(mode) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Screen readers get the full text, however much of it is elided on screen.
  setAccessibleName(text_);
}

void ElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // The size hint depends on the text, so the layout has to ask for it again; a repaint alone
  // would keep the old width.
  updateGeometry();
  update();
}

// Computed from the current width on each call, so a resize needs no stored state to be updated.
QString ElidedText::shownText() const { return fontMetrics().elidedText(text_, mode_, width()); }

QSize ElidedText::sizeHint() const {
  // The extra pixel gives the text a little room, so that it is not elided at its preferred width.
  return QSize(fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height());
}

// A minimum width of zero lets the layout shrink the text and elide it; otherwise a long preview
// would force the whole row wide.
QSize ElidedText::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- DisclosureHeader ----

DisclosureHeader::DisclosureHeader(QWidget* leading, QWidget* trailing, QWidget* parent) : QAbstractButton(parent) {
  setObjectName("disclosure-header");
  setCursor(Qt::ArrowCursor);
  auto* row = new QHBoxLayout(this);
  // 6 points of padding on both sides, the leading one given back so the chevron lines up with the text above.
  row->setContentsMargins(Metrics::none, Metrics::nudge, Metrics::snug, Metrics::nudge);
  row->setSpacing(Metrics::snug);
  chevron_ = new QLabel(this);
  chevron_->setObjectName("disclosure-chevron");
  // The width is fixed so that the content beside it does not move when the chevron is cleared for
  // a row that cannot expand.
  chevron_->setFixedWidth(12);
  chevron_->setAlignment(Qt::AlignCenter);
  row->addWidget(chevron_);
  // Both widgets may come without a parent: adding them to the row makes them children of the
  // header, which then deletes them.
  if (leading) row->addWidget(leading);
  if (trailing) row->addWidget(trailing, 1);
  // Without a trailing widget the stretch takes the spare width.
  if (!trailing) row->addStretch(1);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Sets up the first look explicitly, because the setters return early when the value does not
  // change.
  refresh();
}

// Changes the look alone. The header does not toggle itself on a click; the owning line does that
// and reports its state back here.
void DisclosureHeader::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  refresh();
}

void DisclosureHeader::setCanExpand(bool canExpand) {
  if (canExpand == canExpand_) return;
  canExpand_ = canExpand;
  refresh();
}

QString DisclosureHeader::accessibilityValue() const {
  if (!canExpand_) return {};
  return expanded_ ? QStringLiteral("expanded") : QStringLiteral("collapsed");
}

void DisclosureHeader::refresh() {
  // A disabled button emits no clicks, so a line that cannot expand needs no check in its click
  // handler.
  setEnabled(canExpand_);
  setAccessibleDescription(accessibilityValue());
  if (!canExpand_) {
    chevron_->setPixmap(QPixmap());
    return;
  }
  QPixmap arrow = Icons::pixmap("chevron.right", 9, color(ColorRole::tertiaryText, palette()));
  // One right-pointing picture serves both states; turned by 90 degrees it points down.
  if (expanded_) arrow = arrow.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
  chevron_->setPixmap(arrow);
}

// QAbstractButton leaves painting to its subclasses, so this must exist. It is empty because the
// child widgets draw all there is to see.
void DisclosureHeader::paintEvent(QPaintEvent*) {}

void DisclosureHeader::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The chevron's colour is part of its pixmap and has to be drawn anew when the palette changes.
  if (event->type() == QEvent::PaletteChange) refresh();
}

// ---- DisclosureBody ----

DisclosureBody::DisclosureBody(QWidget* content, QWidget* parent, platform::AppEventMonitors* monitors,
                               platform::Scheduler* scheduler)
    : QWidget(parent), content_(content) {
  setObjectName("disclosure-body");
  auto* outer = lineStack(this, 0);
  outer->setContentsMargins(Metrics::larger, Metrics::none, Metrics::none, Metrics::none);
  panel_ = new QWidget(this);
  auto* inner = lineStack(panel_, 0);
  inner->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  // The panel takes over the content, whatever parent it had, and deletes it with itself.
  content->setParent(panel_);
  inner->addWidget(content);
  outer->addWidget(panel_);
  // Text selection across the panel needs both services. With either missing the body still shows
  // its content, just without the selection overlay.
  if (monitors && scheduler) {
    selection_ = std::make_unique<TextSelection>();
    new TextSelectionView(panel_, *selection_, *monitors, *scheduler);
  }
}

// Members are destroyed before QWidget deletes its children, so without this body the overlay in
// the panel would outlive the selection it refers to. The content goes with the panel.
DisclosureBody::~DisclosureBody() {
  // The overlay refers to the selection: it goes first.
  delete panel_;
}

// The panel has no background of its own; the tint is painted behind it from its geometry. A faint
// share of the text colour follows whichever palette is in use.
void DisclosureBody::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = color(ColorRole::primaryText, palette());
  fill.setAlphaF(0.04f);
  QPainterPath path;
  path.addRoundedRect(QRectF(panel_->geometry()), 8, 8);
  painter.fillPath(path, fill);
}

// ---- DisclosureMono ----

DisclosureMono::DisclosureMono(const std::string& text, QWidget* parent) : SelectableTextView(parent) {
  setObjectName("disclosure-mono");
  // The view and its selectable fragment get the same shortened text, so a selection matches what
  // is on screen. The full text remains available through the lines' copy actions.
  const QString head = QString::fromStdString(disclosureTextHead(text));
  setText(head);
  SelectableTextFragment::attach(this, SelectableTextFragment::plain(head, QStringLiteral("\n\n")));
  setAppFont(this, AppFont::subheadline().monospaced());
  setTextRole(this, ColorRole::secondaryText);
}

// ---- ThinkingLine ----

ThinkingLine::ThinkingLine(std::string text, std::string messageID, std::int64_t sequenceID,
                           TranscriptLineContext context, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      messageID_(std::move(messageID)),
      sequenceID_(sequenceID),
      context_(std::move(context)) {
  setObjectName(QString::fromStdString("channel-thinking-" + messageID_));
  layout_ = lineStack(this, 6);
  // Made without a parent; the header adopts it below.
  auto* leading = new QWidget;
  auto* row = new QHBoxLayout(leading);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  row->addWidget(symbolLabel("brain", AppFont::subheadline(), ColorRole::secondaryText, leading));
  row->addWidget(plainLabel(QStringLiteral("Thought"), AppFont::callout(), ColorRole::secondaryText, leading));
  // Taking at most 400 characters keeps eliding cheap when the reasoning is one very long
  // paragraph. The width decides how much of them is seen.
  preview_ = new ElidedText(QString::fromStdString(firstLine(text_, 400)), Qt::ElideRight);
  preview_->setObjectName("thinking-preview");
  setAppFont(preview_, AppFont::callout().italic());
  setTextRole(preview_, ColorRole::tertiaryText);
  header_ = new DisclosureHeader(leading, preview_, this);
  connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
  layout_->addWidget(header_);
  render();
}

// The character count is part of the key, so text that has grown does not get the formatting
// cached for its shorter form. Message m1 with sequence 4 and 120 characters gives
// "thinking:m1:4:120".
std::string ThinkingLine::markdownCacheKey() const {
  return "thinking:" + messageID_ + ":" + std::to_string(sequenceID_) + ":" +
         std::to_string(platform::graphemeCount(text_));
}

// With a row-size cache this must be true even if no child wraps, because otherwise the layout
// would not call heightForWidth, where the cached height comes in.
bool ThinkingLine::hasHeightForWidth() const {
  return context_.rowSizes != nullptr || QWidget::hasHeightForWidth();
}

int ThinkingLine::heightForWidth(int width) const {
  return disclosureLineHeight(this, context_, committedSizeID(), !expanded_, width);
}

QString ThinkingLine::preview() const { return expanded_ ? QString() : preview_->text(); }

void ThinkingLine::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  // Requested on opening and not on closing, so that the closed height can be measured afresh when
  // the line is closed again.
  if (expanded && context_.invalidateRowSize) context_.invalidateRowSize(committedSizeID());
  expanded_ = expanded;
  render();
}

// Can be called repeatedly: an existing body is thrown away first and built again if the line is
// open.
void ThinkingLine::render() {
  header_->setExpanded(expanded_);
  header_->setHelp(expanded_ ? QStringLiteral("Hide Drevan\u2019s reasoning") : QStringLiteral("Show Drevan\u2019s reasoning"));
  preview_->setVisible(!expanded_);
  if (body_) {
    // The body leaves the layout at once, but its deletion waits for the event loop, in case one
    // of its widgets is still handling an event. Clearing the pointer keeps a later render from
    // touching it.
    layout_->removeWidget(body_);
    body_->deleteLater();
    body_ = nullptr;
  }
  if (!expanded_) return;
  // No parent is needed, since DisclosureBody takes the content over.
  QWidget* content = formattedMessage(text_, markdownCacheKey(), context_.caches, nullptr);
  if (!content) content = new DisclosureMono(text_);
  body_ = new DisclosureBody(content, this, context_.monitors, context_.scheduler);
  layout_->addWidget(body_);
}

QMenu* ThinkingLine::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // The action holds its own copy of the text and belongs to the menu, so it does not reach into
  // the line.
  menu->addAction(QStringLiteral("Copy Reasoning"), menu, [text = text_] { copyToClipboard(text); });
  // The wording is settled when the menu is made, while the action flips the state found when it
  // is chosen. With the line as context object, Qt drops the connection if the line is destroyed
  // first.
  menu->addAction(expanded_ ? QStringLiteral("Collapse") : QStringLiteral("Expand"), this,
                  [this] { setExpanded(!expanded_); });
  return menu;
}

void ThinkingLine::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- QueuedNoticeLine ----

QueuedNoticeLine::QueuedNoticeLine(std::string text, std::optional<std::string> title, std::function<void()> onCancel,
                                   QWidget* parent)
    : QWidget(parent), text_(std::move(text)), title_(std::move(title)), onCancel_(std::move(onCancel)) {
  layout_ = lineStack(this, 6);
  auto* leading = new QWidget;
  auto* row = new QHBoxLayout(leading);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  row->addWidget(symbolLabel("clock", AppFont::subheadline(), ColorRole::secondaryText, leading));
  // Eliding in the middle keeps both the start and the end of the title readable.
  auto* titleView = new ElidedText(titleText(), Qt::ElideMiddle);
  titleView->setObjectName("queued-notice-title");
  setAppFont(titleView, AppFont::callout());
  setTextRole(titleView, ColorRole::secondaryText);
  row->addWidget(titleView, 1);
  // The title is part of the leading widget, not a trailing preview, and therefore stays visible
  // while the notice is open.
  header_ = new DisclosureHeader(leading, nullptr, this);
  header_->setHelp(QStringLiteral("Queued for Drevan \u2014 click for the full notice"));
  connect(header_, &QAbstractButton::clicked, this, [this] {
    expanded_ = !expanded_;
    render();
  });
  layout_->addWidget(header_);
  render();
}

// A given title wins even if it is empty; the notice's first line is used when there is none.
QString QueuedNoticeLine::titleText() const {
  return QString::fromStdString(title_ ? *title_ : firstLine(text_, 400));
}

void QueuedNoticeLine::render() {
  header_->setExpanded(expanded_);
  if (body_) {
    layout_->removeWidget(body_);
    body_->deleteLater();
    body_ = nullptr;
  }
  if (!expanded_) return;
  // Shown as monospaced text without Markdown. No monitors or scheduler are passed, so this body
  // has no selection overlay.
  body_ = new DisclosureBody(new DisclosureMono(text_), this);
  layout_->addWidget(body_);
}

QMenu* QueuedNoticeLine::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("Copy"), menu, [text = text_] { copyToClipboard(text); });
  // The action is offered even without a callback and then does nothing. Cancelling leaves the
  // line as it is; removing it is up to the owner.
  menu->addAction(QStringLiteral("Cancel"), this, [this] {
    if (onCancel_) onCancel_();
  });
  return menu;
}

void QueuedNoticeLine::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- ConversationMessageLine ----

ConversationMessageLine::ConversationMessageLine(std::string messageID, std::string text,
                                                 ConversationMessageSource source, bool queued,
                                                 TranscriptLineContext context, QWidget* parent)
    : QWidget(parent),
      messageID_(std::move(messageID)),
      text_(std::move(text)),
      source_(std::move(source)),
      queued_(queued),
      context_(std::move(context)) {
  layout_ = lineStack(this, 6);
  auto* leading = new QWidget;
  auto* row = new QHBoxLayout(leading);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  row->addWidget(symbolLabel(queued_ ? "clock" : "arrow.down.left", AppFont::subheadline(), ColorRole::secondaryText,
                             leading));
  auto* titleLabel = plainLabel(QString::fromStdString(title(source_)), AppFont::callout(), ColorRole::secondaryText,
                                leading);
  titleLabel->setObjectName("conversation-message-title");
  row->addWidget(titleLabel);
  const std::string previewText = firstLine(text_, 400);
  // With no first line to show, preview_ stays null: the header fills the space with a stretch,
  // and render() has to check the pointer.
  if (!previewText.empty()) {
    preview_ = new ElidedText(QString::fromStdString(previewText), Qt::ElideRight);
    preview_->setObjectName("conversation-message-preview");
    setAppFont(preview_, AppFont::callout());
    setTextRole(preview_, ColorRole::tertiaryText);
  }
  header_ = new DisclosureHeader(leading, preview_, this);
  header_->setHelp(queued_ ? QStringLiteral("Queued \u2014 delivered when Drevan is done")
                           : QStringLiteral("Show the message"));
  connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
  layout_->addWidget(header_);
  if (queued_) {
    // The effect covers the whole line, an open body included, and is set once, as the queued
    // state does not change after construction.
    auto* dim = new QGraphicsOpacityEffect(this);
    dim->setOpacity(0.75);
    setGraphicsEffect(dim);
  }
  render();
}

std::string ConversationMessageLine::senderName(const ConversationMessageSource& source) {
  return source.displayName();
}

// For example, a parent conversation shown as "Build" gives "Message from parent Build", any other
// relationship "Message from Build".
std::string ConversationMessageLine::title(const ConversationMessageSource& source) {
  return (source.relationship == ConversationMessageSource::Relationship::parent ? "Message from parent "
                                                                                   : "Message from ") +
         senderName(source);
}

// Contains the length for the same reason as the key of ThinkingLine; message m1 with 80
// characters gives "convmsg:m1:80".
std::string ConversationMessageLine::markdownCacheKey() const {
  return "convmsg:" + messageID_ + ":" + std::to_string(platform::graphemeCount(text_));
}

// As in ThinkingLine, the cache alone is reason enough to make the layout ask for a height by
// width.
bool ConversationMessageLine::hasHeightForWidth() const {
  return context_.rowSizes != nullptr || QWidget::hasHeightForWidth();
}

int ConversationMessageLine::heightForWidth(int width) const {
  return disclosureLineHeight(this, context_, committedSizeID(), !expanded_, width);
}

void ConversationMessageLine::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  if (expanded && context_.invalidateRowSize) context_.invalidateRowSize(committedSizeID());
  expanded_ = expanded;
  render();
}

void ConversationMessageLine::render() {
  // Must come before the description is cleared, because a change of state makes the header write
  // "expanded" or "collapsed" into it again.
  header_->setExpanded(expanded_);
  // The header's own value is not reported for this line.
  header_->setAccessibleDescription(QString());
  if (preview_) preview_->setVisible(!expanded_);
  if (body_) {
    layout_->removeWidget(body_);
    body_->deleteLater();
    body_ = nullptr;
  }
  if (!expanded_) return;
  // An extra container is needed because the body takes a single widget, while this line shows the
  // message and possibly a button below it.
  auto* content = new QWidget;
  auto* stack = lineStack(content, 8);
  QWidget* message = formattedMessage(text_, markdownCacheKey(), context_.caches, content);
  if (!message) message = new DisclosureMono(text_, content);
  stack->addWidget(message);
  // Without a callback there is nothing to open, so the button is left out, as is the matching
  // menu entry.
  if (context_.openConversation) {
    auto* open = new QPushButton(QString::fromStdString("Open " + senderName(source_)), content);
    open->setObjectName("conversation-message-open");
    open->setFlat(true);
    open->setCursor(Qt::PointingHandCursor);
    setAppFont(open, AppFont::callout());
    setTextRole(open, ColorRole::link);
    connect(open, &QPushButton::clicked, this, [this] { context_.openConversation(source_.conversationID); });
    // Left alignment keeps the button at its own width; otherwise the area beside its text would
    // be clickable too.
    stack->addWidget(open, 0, Qt::AlignLeft);
  }
  body_ = new DisclosureBody(content, this, context_.monitors, context_.scheduler);
  layout_->addWidget(body_);
}

// The menu has no entry for expanding, unlike that of ThinkingLine; the header is the way to do
// that here.
QMenu* ConversationMessageLine::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(QStringLiteral("Copy Message"), menu, [text = text_] { copyToClipboard(text); });
  if (context_.openConversation) {
    menu->addAction(QString::fromStdString("Open " + senderName(source_)), this,
                    [this] { context_.openConversation(source_.conversationID); });
  }
  return menu;
}

void ConversationMessageLine::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace orvek

#include "moc_DisclosureLines.cpp"
