/*
 * Builds the widgets that show Slack events in a transcript: a one-line view, a message view with
 * its text and files, and the small mark in their header. Both views put a SlackEventHeader above
 * a panel with the stored text. The header owns the open or closed state; the view reads
 * showsRaw() once and then follows rawToggled. Labels are HTML with the names' colour written into
 * it, so the header keeps the function that makes its label and runs it again when the palette
 * changes. Text from an event is escaped before it goes into HTML.
 */
#include "App/Transcript/SlackEventViews.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextDocument>
#include <QtGui/QTransform>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/RemoteImage.h"
#include "App/Transcript/ConversationImage.h"
#include "Platform/Logging.h"
#include "Platform/TaskScope.h"
#include "Transcript/TranscriptRowExpansion.h"
#include "Platform/Widgets/Desktop.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString slackQs(const std::string& s) { return QString::fromStdString(s); }
QString slackEsc(const std::string& s) { return slackQs(s).toHtmlEscaped(); }

// Both values go into one arg call, which fills the places in a single pass, so a %1 or %2 inside
// the text is left alone. QColor::name() gives #rrggbb, so an alpha in the colour is dropped.
QString nameRun(const std::string& text, const QColor& primary) {
  return QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>").arg(primary.name(), slackEsc(text));
}

// An image file of a Slack message, loaded from the conversation's agent when it first shows (the app token goes
// only to the agent's own origin); without a conversation screen above it, or when the load fails, it says so.
class SlackImage : public QLabel {
 public:
  SlackImage(std::string path, std::string messageID, QWidget* parent)
      : QLabel(parent), path_(std::move(path)), messageID_(std::move(messageID)) {
    setObjectName(QStringLiteral("slack-file-image"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(AppFont::footnote().font(1.0));
    setTextRole(this, ColorRole::secondaryText);
    setText(QStringLiteral("Loading image\u2026"));
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QLabel::showEvent(event);
    // A widget gets a show event each time it reappears; the flag keeps that to one load, and a
    // failed load is not tried again.
    if (started_) return;
    started_ = true;
    const ChannelEnvironment* env = findChannelEnvironment(this);
    const auto url = env && env->drevanURL ? messageFileURL(path_, messageID_, *env->drevanURL) : std::nullopt;
    if (!url || !env->apiClient) {
      setText(QStringLiteral("Image unavailable"));
      return;
    }
    tasks_.start([this, net = env->apiClient->net(), url = *url, access = env->agentAccess()]() -> QCoro::Task<void> {
      const RemoteImageResult result =
          co_await tasks_.guard(loadRemoteImageData(net, url, access, std::string("slack-file-image")));
      if (const auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
        QPixmap pixmap = QPixmap::fromImage(loaded->image.image);
        if (pixmap.width() > 280) pixmap = pixmap.scaledToWidth(280, Qt::SmoothTransformation);
        setPixmap(pixmap);
      } else {
        setText(QStringLiteral("Image unavailable"));
      }
    });
  }

 private:
  std::string path_;
  std::string messageID_;
  bool started_ = false;
  platform::TaskScope tasks_;
};

// The header's label: as wide as its text on one line when there is room, so the mark stands right before it; it
// wraps when the row is narrower.
class SlackHeaderLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // QLabel's own hint for word-wrapped text may pick a narrower, taller shape. This one lays the
  // HTML out without a width limit, in the label's font and without a margin, and takes that width
  // rounded up plus 2 pixels: an ideal width of 100.3 gives 103. The height is then what the label
  // needs at that width.
  QSize sizeHint() const override {
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setDocumentMargin(0);
    doc.setHtml(text());
    const int width = static_cast<int>(std::ceil(doc.idealWidth())) + 2;
    return {width, heightForWidth(width)};
  }
};

std::string slackKindName(SlackEvent::Kind kind) {
  switch (kind) {
    case SlackEvent::Kind::message: return "message";
    case SlackEvent::Kind::reaction: return "reaction";
    case SlackEvent::Kind::action: return "action";
  }
  return "message";
}

// A rounded rectangle whose listed corners stay square.
QPainterPath slackPiece(double x, double y, double w, double h, double r, bool tl, bool tr, bool br, bool bl) {
  QPainterPath path;
  // Winding fill makes the squares add to the rounded rectangle where they overlap; the odd-even
  // rule would cut holes there.
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  // The square covers the whole rounding, which can't exceed half the shorter side: for 5 by 11
  // with r 4, s is 2.5.
  const double s = std::min(r, std::min(w, h) / 2);
  if (tl) path.addRect(QRectF(x, y, s, s));
  if (tr) path.addRect(QRectF(x + w - s, y, s, s));
  if (br) path.addRect(QRectF(x + w - s, y + h - s, s, s));
  if (bl) path.addRect(QRectF(x, y + h - s, s, s));
  return path.simplified();
}

// A panel of verbatim, selectable, monospaced text (the label is "slack-event-raw"; put it on its panel with
// slackRawPanel).
QLabel* slackRawText(const std::string& text, QWidget* parent) {
  auto* raw = new QLabel(slackQs(text), parent);
  raw->setObjectName(QStringLiteral("slack-event-raw"));
  // Set explicitly, or QLabel would guess the format and could render stored text that looks like
  // HTML.
  raw->setTextFormat(Qt::PlainText);
  raw->setWordWrap(true);
  raw->setFont(AppFont::footnote().monospaced().font(1.0));
  raw->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  raw->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextRole(raw, ColorRole::secondaryText);
  return raw;
}

// A rounded fill in a colour role at an opacity, resolved from the palette each time it paints.
class SlackFill : public QWidget {
 public:
  SlackFill(ColorRole role, double opacity, int radius, QWidget* parent)
      : QWidget(parent), role_(role), opacity_(opacity), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color(role_, this);
    fill.setAlphaF(static_cast<float>(fill.alphaF() * opacity_));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  ColorRole role_;
  double opacity_;
  int radius_;
};

// `inner` on a rounded fill with `margins` around it.
QWidget* slackFilled(QWidget* inner, ColorRole role, double opacity, int radius, QMargins margins, QWidget* parent,
                     const QString& name = {}) {
  auto* fill = new SlackFill(role, opacity, radius, parent);
  if (!name.isEmpty()) fill->setObjectName(name);
  auto* layout = new QVBoxLayout(fill);
  layout->setContentsMargins(margins);
  // The fill becomes the parent and so the owner of inner, whatever parent it was created with;
  // callers hand over labels first made as children of another widget.
  inner->setParent(fill);
  layout->addWidget(inner);
  return fill;
}

QWidget* slackRawPanel(QLabel* raw, QWidget* parent) {
  return slackFilled(raw, ColorRole::secondaryText, 0.08, 8, QMargins(8, 8, 8, 8), parent,
                     QStringLiteral("slack-event-raw-panel"));
}

}  // namespace

// ---- Mark ----------------------------------------------------------------------------------------------------------

SlackMark::SlackMark(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Slack"));
  setFixedSize(12, 12);
}

// Draws on a 24-unit grid scaled to the shorter side of box, from its top left corner: in a
// 12-pixel box one unit is 0.5 pixel, so a side of 5.04 is 2.52 pixels and the corner radius 1.26.
// The painter's state is saved and restored, so a caller can go on with its own pen and brush.
void SlackMark::paint(QPainter& p, const QRectF& box) {
  const double u = std::min(box.width(), box.height()) / 24.0;
  const double r = 2.52 * u;
  const QColor c1(224, 30, 90), c2(54, 197, 240), c3(46, 182, 125), c4(236, 178, 46);
  struct Piece {
    QColor color;
    double x, y, w, h;
    bool tl, tr, br, bl;
  };
  // Each colour has a small square piece and a long bar. The radius is half the small piece's
  // side, so that piece would be a circle, but its corner towards the centre of the grid stays
  // square.
  const Piece pieces[] = {
      {c1, 0, 12.65, 5.04, 5.04, false, true, false, false},   {c1, 6.31, 12.65, 5.04, 11.35, false, false, false, false},
      {c2, 6.31, 0, 5.04, 5.04, false, false, true, false},    {c2, 0, 6.31, 11.35, 5.04, false, false, false, false},
      {c3, 18.96, 6.31, 5.04, 5.04, false, false, false, true}, {c3, 12.65, 0, 5.04, 11.35, false, false, false, false},
      {c4, 12.65, 18.96, 5.04, 5.04, true, false, false, false}, {c4, 12.65, 12.65, 11.35, 5.04, false, false, false, false},
  };
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const auto& piece : pieces) {
    p.setBrush(piece.color);
    p.drawPath(slackPiece(box.x() + piece.x * u, box.y() + piece.y * u, piece.w * u, piece.h * u, r, piece.tl,
                          piece.tr, piece.br, piece.bl));
  }
  p.restore();
}

void SlackMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()));
}

// ---- Texts ---------------------------------------------------------------------------------------------------------

QString SlackEventText::lineLabel(const SlackEventPresentation& slack, const QColor& primary) {
  const SlackEvent& e = slack.event;
  const std::string user = e.userLabel(slack.names);
  const std::string channel = e.channelLabel(slack.names);
  // Reads like: Ana reacted, the emoji, to “Ship it” · channel. Only a reaction is worded this
  // way; the other kinds, a message too, get the clicked wording below. SlackMessageView uses
  // messageHeaderLabel instead.
  if (e.kind == SlackEvent::Kind::reaction) {
    // Slack markup is reduced to plain text first, then cut to 80, and escaped last, below:
    // cutting escaped text could split an entity such as the one for an ampersand.
    const std::string excerpt = truncatedWithEllipsis(SlackMrkdwn::plainText(e.text, slack.names), 80);
    return nameRun(user, primary) + QStringLiteral(" reacted ") + slackEsc(SlackMrkdwn::emoji(e.emoji)) +
           QStringLiteral(" to \u201C") + slackEsc(excerpt) + QStringLiteral("\u201D \u00B7 ") + slackEsc(channel);
  }
  const std::string label = SlackMrkdwn::replacingEmoji(SlackEvent::actionLabel(e.text));
  return nameRun(user, primary) + QStringLiteral(" clicked ") + nameRun(label, primary) + QStringLiteral(" \u00B7 ") +
         slackEsc(channel);
}

QString SlackEventText::messageHeaderLabel(const SlackEventPresentation& slack, const QColor& primary) {
  return nameRun(slack.event.userLabel(slack.names), primary) + QStringLiteral(" \u00B7 ") +
         slackEsc(slack.event.channelLabel(slack.names));
}

QString SlackEventText::runsHTML(const std::vector<SlackInline>& runs, const QColor& secondary) {
  QString html;
  for (const auto& run : runs) {
    // Escaping must come before the line breaks are put in, or the break tags themselves would be
    // escaped and show as text.
    QString piece = slackEsc(run.text).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    bool bold = run.bold;
    switch (run.kind.tag) {
      case SlackInline::Kind::Tag::text: break;
      case SlackInline::Kind::Tag::link: {
        const QUrl url(slackQs(run.kind.payload));
        // A target without a scheme, such as example.com/page, gets no anchor and shows as its
        // text alone.
        if (url.isValid() && !url.scheme().isEmpty()) {
          // One arg call fills both places at once. A fully encoded address may contain sequences
          // such as %1F, which a second call could take for a place.
          piece = QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), piece);
        }
        break;
      }
      case SlackInline::Kind::Tag::mention:
        bold = true;
        piece = QStringLiteral("<span style=\"color:%2; background-color:%3\">%1</span>")
                    .arg(piece, cssColor(color(ColorRole::tintBlue, true)), cssColor(color(ColorRole::tintBlue, true, 0.12)));
        break;
      case SlackInline::Kind::Tag::code: {
        QColor fill = secondary;
        fill.setAlphaF(0.15f);
        piece = QStringLiteral("<code style=\"background-color:%1\">%2</code>").arg(cssColor(fill), piece);
        break;
      }
    }
    // The wrappers nest from the inside out: a run that is bold, italic and struck ends as s
    // around b around i around the piece, so the tags close in the right order.
    if (run.italic) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
    if (bold) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
    if (run.strike) piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
    html += piece;
  }
  return html;
}

// Opens a link through the callback in links, or through the desktop when there is none. In
// fixture mode the call ends after the log line and opens nothing. With a null from, no
// environment is looked up, so the link opens.
void openSlackLink(const QUrl& url, const SlackViewLinks& links, const QObject* from) {
  static const platform::Logger logger("SlackOpener");
  logger.info("[SlackOpener] opening " + url.toString(QUrl::FullyEncoded).toStdString());
  if (const ChannelEnvironment* env = from ? findChannelEnvironment(from) : nullptr; env && env->fixtureMode) return;
  if (links.openInSlack) {
    links.openInSlack(url);
  } else {
    platform::openOrExplain(url, "the message in Slack");
  }
}

// ---- Header --------------------------------------------------------------------------------------------------------

SlackEventHeader::SlackEventHeader(const SlackEventPresentation& slack, std::string messageID, LabelText labelHTML,
                                   std::optional<QString> accessibilityLabel, SlackViewLinks links, QWidget* parent)
    : QWidget(parent),
      key_("slack:" + messageID),
      expansion_(links.rowExpansion),
      showRaw_(expansion_ && expansion_->isExpanded(key_)) {
  // The starting state comes from the expansion store when links carries one: message m1 has the
  // key slack:m1, so a header built again for it with the same store starts as it was left.
  // Without a store it starts closed and the state ends with the widget. showRaw_ is initialised
  // from expansion_ and key_, so the class must declare it after them.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  row->addStretch(1);

  button_ = new QWidget(this);
  button_->setObjectName(QStringLiteral("slack-event-header"));
  button_->setCursor(Qt::PointingHandCursor);
  button_->setFocusPolicy(Qt::StrongFocus);
  button_->setToolTip(plainToolTip(slackQs(slack.event.channel + ", ts " + slack.event.ts)));
  if (accessibilityLabel) button_->setAccessibleName(*accessibilityLabel);
  // button_ is a plain QWidget without a click signal, so this header's eventFilter turns its
  // mouse and key events into toggles. The mark, label and chevron inside it let the mouse
  // through, so a click on them arrives at button_ too.
  button_->installEventFilter(this);
  auto* inside = new QHBoxLayout(button_);
  inside->setContentsMargins(Metrics::noMargins);
  inside->setSpacing(5);
  inside->addStretch(1);
  auto* mark = new SlackMark(button_);
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(mark, 0, Qt::AlignVCenter);
  labelText_ = std::move(labelHTML);
  auto* label = new SlackHeaderLabel(button_);
  label_ = label;
  label->setObjectName(QStringLiteral("slack-event-label"));
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFont(AppFont::footnote().font(1.0));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Room for two lines and 2 pixels: at a line spacing of 15 that is 32. Longer text is cut off
  // rather than making the header taller. The font has to be set before this, since it is measured
  // here.
  label->setMaximumHeight(2 * QFontMetrics(label->font()).lineSpacing() + 2);
  setTextRole(label, ColorRole::secondaryText);
  inside->addWidget(label);
  chevron_ = new QLabel(button_);
  chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(chevron_, 0, Qt::AlignVCenter);
  row->addWidget(button_);

  auto* open = new QToolButton(this);
  open->setObjectName(QStringLiteral("slack-event-open"));
  open->setToolTip(QStringLiteral("Open in Slack"));
  open->setAccessibleName(QStringLiteral("Open in Slack"));
  open->setAutoRaise(true);
  open->setIcon(Icons::icon("arrow.up.forward.square", color(ColorRole::secondaryText, this)));
  open->setIconSize(QSize(11, 11));
  const QUrl url(slackQs(slack.event.permalinkURL()));
  connect(open, &QToolButton::clicked, this, [this, url, links] { openSlackLink(url, links, this); });
  row->addWidget(open, 0, Qt::AlignVCenter);
  renderChevron();
  renderLabel();
}

void SlackEventHeader::renderLabel() {
  if (labelText_) label_->setText(labelText_(color(ColorRole::primaryText, this)));
}

void SlackEventHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The names are drawn in the primary colour of the palette in use.
  if (event->type() == QEvent::PaletteChange) {
    renderLabel();
    renderChevron();
  }
}

void SlackEventHeader::renderChevron() {
  // Starts from an unrotated icon each time, so repeated toggles don't add up: open is 90 degrees,
  // pointing down, and closed is 0.
  const QPixmap base = Icons::icon("chevron.right", color(ColorRole::secondaryText, this)).pixmap(9, 9);
  chevron_->setPixmap(showRaw_ ? base.transformed(QTransform().rotate(90)) : base);
  button_->setAccessibleDescription(showRaw_ ? QStringLiteral("Hides the stored message")
                                             : QStringLiteral("Shows the stored message"));
}

// Saves the new state and updates the chevron before it emits, so a slot that reads the store
// finds the new state there. The header shows no stored text itself; the views connect rawToggled
// to their panel.
void SlackEventHeader::toggle() {
  showRaw_ = !showRaw_;
  if (expansion_) expansion_->setExpanded(key_, showRaw_);
  renderChevron();
  Q_EMIT rawToggled(showRaw_);
}

bool SlackEventHeader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_) {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Toggles on a release within the widget, so dragging off before letting go cancels.
      // Releases of other buttons are swallowed too, without a toggle.
      if (mouse->button() == Qt::LeftButton && button_->rect().contains(mouse->position().toPoint())) toggle();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        toggle();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Line and message ----------------------------------------------------------------------------------------------

SlackEventLine::SlackEventLine(const MessageSnapshot& message, const SlackEventPresentation& slack,
                               const QString& accessibilityLabel, SlackViewLinks links, QWidget* parent)
    : QWidget(parent) {
  setObjectName(slackQs("slack-event-" + slackKindName(slack.event.kind)));
  setAccessibleName(accessibilityLabel);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::small);
  // The label function captures slack by value, since the header calls it again on palette
  // changes, when this constructor's reference may be gone.
  header_ = new SlackEventHeader(
      slack, message.messageID(), [slack](const QColor& primary) { return SlackEventText::lineLabel(slack, primary); },
      accessibilityLabel, std::move(links), this);
  stack->addWidget(header_);
  QWidget* raw = slackRawPanel(slackRawText(message.displayText(), this), this);
  // The signal fires only on a toggle, so a state restored from the store has to be applied here
  // once.
  raw->setVisible(header_->showsRaw());
  stack->addWidget(raw);
  // raw is the context object, so the connection ends when the panel is destroyed and the captured
  // pointer isn't used after that.
  connect(header_, &SlackEventHeader::rawToggled, raw, [raw](bool shown) { raw->setVisible(shown); });
}

// Turns each block of the text into one widget, stacked in order, and returns the box, which
// parent owns. Text without blocks gives an empty box.
QWidget* makeSlackMrkdwnText(const std::string& text, const SlackNames& names, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("slack-mrkdwn"));
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::snug);
  const QFont font = AppFont::points(15).font(1.0);
  const QColor secondary = color(ColorRole::secondaryText, box);
  for (const auto& block : SlackMrkdwn::blocks(text, names)) {
    switch (block.kind) {
      case SlackMrkdwnBlock::Kind::text:
      case SlackMrkdwnBlock::Kind::quote: {
        // Text and quote share this label: text goes straight into the stack, while a quote is
        // first moved into a row beside its bar.
        auto* label = new QLabel(SlackEventText::runsHTML(block.inlines, secondary), box);
        label->setObjectName(block.kind == SlackMrkdwnBlock::Kind::quote ? QStringLiteral("slack-mrkdwn-quote")
                                                                          : QStringLiteral("slack-mrkdwn-text"));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setFont(font);
        label->setOpenExternalLinks(false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        if (block.kind == SlackMrkdwnBlock::Kind::text) {
          stack->addWidget(label);
          break;
        }
        auto* quote = new QWidget(box);
        auto* row = new QHBoxLayout(quote);
        row->setContentsMargins(Metrics::noMargins);
        row->setSpacing(Metrics::compact);
        auto* bar = new RoleFill(ColorRole::secondaryText, 0.5, quote);
        bar->setObjectName(QStringLiteral("slack-mrkdwn-quote-bar"));
        bar->setFixedWidth(3);
        row->addWidget(bar);
        label->setParent(quote);
        // Fades the whole label, mention colours included, which a paler text colour would not do
        // for spans that set their own. The bar beside it isn't affected and has its own 0.5. The
        // label takes ownership of the effect.
        auto* faded = new QGraphicsOpacityEffect(label);
        faded->setOpacity(0.85);
        label->setGraphicsEffect(faded);
        row->addWidget(label, 1);
        stack->addWidget(quote);
        break;
      }
      case SlackMrkdwnBlock::Kind::code: {
        auto* code = new QLabel(slackQs(block.code), box);
        code->setObjectName(QStringLiteral("slack-mrkdwn-code"));
        // Code is shown literally: in rich text its line breaks and runs of spaces would collapse.
        code->setTextFormat(Qt::PlainText);
        code->setWordWrap(true);
        code->setFont(AppFont::points(15).monospaced().font(1.0));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(slackFilled(code, ColorRole::secondaryText, 0.1, 8, QMargins(8, 8, 8, 8), box));
        break;
      }
    }
  }
  return box;
}

SlackMessageView::SlackMessageView(const MessageSnapshot& message, const SlackEventPresentation& slack,
                                   SlackViewLinks links, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("slack-message"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::small);
  // links is copied here, not moved, because links.imageView is still used for the files below.
  header_ = new SlackEventHeader(
      slack, message.messageID(),
      [slack](const QColor& primary) { return SlackEventText::messageHeaderLabel(slack, primary); }, std::nullopt,
      links, this);
  stack->addWidget(header_);
  // An event without text gets no bubble, and one without files no list, so neither adds an empty
  // widget and its spacing to the stack.
  if (!slack.event.text.empty()) {
    auto* bubble = new SlackFill(ColorRole::primaryText, 0.07, 14, this);
    bubble->setObjectName(QStringLiteral("slack-message-text"));
    auto* inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(14, 9, 14, 9);
    inside->addWidget(makeSlackMrkdwnText(slack.event.text, slack.names, bubble));
    stack->addWidget(bubble);
  }
  if (!slack.event.files.empty()) {
    auto* files = new QWidget(this);
    files->setObjectName(QStringLiteral("slack-files"));
    auto* list = new QVBoxLayout(files);
    list->setContentsMargins(Metrics::noMargins);
    list->setSpacing(Metrics::snug);
    for (const auto& path : slack.event.files) {
      QWidget* image = nullptr;
      if (isImageFileName(path)) {
        // The callback may return null; image then stays null, as it does for a name that isn't an
        // image, and the file gets a chip below. Without a callback, SlackImage loads the picture.
        image = links.imageView ? links.imageView(path, message.messageID(), files)
                                : new SlackImage(path, message.messageID(), files);
      }
      if (image) {
        // The same 280 that SlackImage scales to, so its pictures aren't cut; a view from the
        // callback is held to it too.
        image->setMaximumWidth(280);
        image->setToolTip(plainToolTip(slackQs(path)));
        list->addWidget(image, 0, Qt::AlignRight);
        continue;
      }
      auto* chip = new QToolButton(files);
      chip->setObjectName(QStringLiteral("slack-file-chip"));
      chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      chip->setIcon(Icons::icon("doc", color(ColorRole::secondaryText, this)));
      chip->setFocusPolicy(Qt::NoFocus);
      chip->setFont(AppFont::footnote().font(1.0));
      chip->setToolTip(plainToolTip(slackQs(path)));
      const QString name = slackQs(SlackEvent::fileDisplayName(path));
      // Cutting in the middle keeps the beginning and the file extension; the tool tip has the
      // full path. The chip's font is set before this, since the limit of 240 pixels is measured
      // with it.
      chip->setText(QFontMetrics(chip->font()).elidedText(name, Qt::ElideMiddle, 240));
      chip->setAutoRaise(true);
      list->addWidget(slackFilled(chip, ColorRole::secondaryText, 0.12, 12, QMargins(4, 0, 4, 0), files), 0,
                      Qt::AlignRight);
    }
    stack->addWidget(files);
  }
  // Built even while closed, so a toggle only changes its visibility. It shows
  // message.displayText(), not the event's text used in the bubble.
  QWidget* raw = slackRawPanel(slackRawText(message.displayText(), this), this);
  raw->setVisible(header_->showsRaw());
  stack->addWidget(raw);
  connect(header_, &SlackEventHeader::rawToggled, raw, [raw](bool shown) { raw->setVisible(shown); });
}

}  // namespace orvek

#include "moc_SlackEventViews.cpp"
