/*
 * Builds the message card that shows an MCP app's web view, with its loading, failed and
 * full-screen states and a bar that asks for consent. The card parses the message's record and
 * takes a session from the host's store; without a record or a connection it shows a line of text
 * instead. The frame starts that session and renders again when the session values it has read
 * change. The session owns a single web view, which moves between the card's slot and the
 * full-screen sheet's slot as the display mode changes. Clicks change nothing in the widgets
 * directly: they go to the session, and the result comes back through the observed values.
 */
#include "App/Rich/Cards/McpAppCard.h"

#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Rich/Cards/RoundedCorners.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Transcript/McpAppRecord.h"

namespace orvek {

namespace {

// The full-screen sheet's close button: a round, bordered button holding the "xmark" symbol, drawn in the colour
// roles of the scheme in force (also after a switch while the sheet is open).
class McpFullScreenCloseButton final : public QToolButton {
 public:
  explicit McpFullScreenCloseButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(30, 30);
    setIconSize(QSize(14, 14));
    setFocusPolicy(Qt::StrongFocus);
    setButtonRole(this, ColorRole::primaryText, "xmark");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel so that a one-pixel outline, which is drawn centred on the path,
    // falls inside the widget instead of being cut at its edge.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(color(hasFocus() ? ColorRole::accent : ColorRole::separator, this), hasFocus() ? 2 : 1));
    painter.setBrush(isDown() || underMouse() ? color(ColorRole::selection, this) : color(ColorRole::tertiaryFill, this));
    painter.drawEllipse(circle);
    const QRect symbol(QPoint(0, 0), iconSize());
    // Centres the symbol by matching the two middle points. With QRect's whole-number centres that
    // is 14 for the button and 6 for the symbol, so the symbol starts at 8 and leaves 8 pixels on
    // each side.
    icon().paint(&painter, QRect(rect().center() - symbol.center(), iconSize()));
  }
  void enterEvent(QEnterEvent* event) override {
    QToolButton::enterEvent(event);
    // paintEvent() picks the fill by underMouse(), so the button has to be painted again when the
    // pointer enters, and likewise when it leaves.
    update();
  }
  void leaveEvent(QEvent* event) override {
    QToolButton::leaveEvent(event);
    update();
  }
};

QLabel* footnote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, AppFont::footnote());
  setTextRole(label, ColorRole::secondaryText);
  label->setWordWrap(true);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  // The colour is given as a function of the palette, not as a finished string, so the line can
  // follow a change of scheme. The frame's own border is off; the one-pixel background is the
  // line.
  setRoleStyleSheet(line, [](const QPalette& p) {
    return QStringLiteral("QFrame { border: none; background: %1; }").arg(cssColor(color(ColorRole::separator, p)));
  });
  return line;
}

// A row of a symbol and a text, as the phase views show them.
QWidget* symbolRow(const char* symbol, QLabel*& text, QWidget* parent) {
  // `text` is an output: it is pointed at a new, empty label that the row owns, and the caller
  // fills it in later, as render() does with `failedText_`.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  layout->addWidget(new SymbolLabel(symbol, AppFont::footnote(), ColorRole::secondaryText, row), 0, Qt::AlignTop);
  text = footnote(QString(), row);
  layout->addWidget(text, 1);
  return row;
}

// Lightness runs from 0 to 255, so the scheme counts as dark when the window colour is in the
// lower half.
bool isDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

}  // namespace

// ---- Card ----

McpAppCard::McpAppCard(const MessageSnapshot& message, McpAppCardHost host, QWidget* parent) : QWidget(parent) {
  setObjectName("message-mcpapp");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  // Empty when the message's data does not parse. The header is still built then, with a general
  // title in place of the record's name.
  const auto record = McpAppRecord::parse(message.userData());

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(Metrics::noMargins);
  headerRow->setSpacing(Metrics::snug);
  auto* emoji = new QLabel(QString::fromUtf8("\U0001F9E9"), header);
  emoji->setAccessibleName(QString());
  headerRow->addWidget(emoji);
  // Cut in the middle when space is short, so that both the start and the end of the qualified
  // name stay readable.
  auto* title = new ElidedLabel(record ? QString::fromStdString(record->qualifiedName()) : tr("MCP view"),
                                Qt::ElideMiddle, header);
  title->setObjectName("mcp-app-title");
  setAppFont(title, AppFont::subheadline());
  setTextRole(title, ColorRole::secondaryText);
  headerRow->addWidget(title, 1);
  layout->addWidget(header);

  // The frame needs all four: a readable record, the server's URL, the API and the session store.
  // If just the host's parts are missing, the text below says so; otherwise it blames the record.
  if (record && host.drevanURL && host.api && host.sessions) {
    // The session comes from the host's store and is shared, so it can outlive this card and serve
    // other copies of the same row.
    session_ = host.sessions->session(*record, message.messageID(), message.conversationID(), *host.drevanURL,
                                      host.api);
    layout->addWidget(new McpAppFrame(session_, host.invalidateRowSize, this));
  } else {
    auto* reason = footnote(record ? tr("Not connected to Drevan.") : tr("This view's record is unreadable."), this);
    reason->setObjectName("mcp-app-unavailable");
    layout->addWidget(reason);
  }
}

McpAppCard::~McpAppCard() = default;

// ---- Frame ----

McpAppFrame::McpAppFrame(std::shared_ptr<McpAppSession> session, std::function<void()> invalidateRowSize,
                         QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
  setObjectName("mcp-app-frame");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::role(ColorRole::groupedBackground), 1.0, 14, this);
  card->setObjectName("mcp-app-card-frame");
  outer->addWidget(card);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);

  // The loading row, the failure column, the placeholder and the slot share one column. render()
  // shows at most one of them, chosen by the session's phase and display mode.
  loading_ = new QWidget(card);
  loading_->setObjectName("mcp-app-loading");
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  loadingRow->setSpacing(Metrics::compact);
  loadingRow->addWidget(new MiniSpinner(14, loading_));
  loadingRow->addWidget(footnote(tr("Loading view…"), loading_), 1);
  layout->addWidget(loading_);

  failed_ = new QWidget(card);
  failed_->setObjectName("mcp-app-failed");
  auto* failedColumn = new QVBoxLayout(failed_);
  failedColumn->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  failedColumn->setSpacing(Metrics::snug);
  failedColumn->addWidget(symbolRow("exclamationmark.triangle", failedText_, failed_));
  failedResult_ = footnote(QString(), failed_);
  setAppFont(failedResult_, AppFont::footnote().monospaced());
  failedResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failedResult_->setObjectName("mcp-app-result-text");
  failedColumn->addWidget(failedResult_);
  layout->addWidget(failed_);

  placeholder_ = new QWidget(card);
  placeholder_->setObjectName("mcp-app-fullscreen-placeholder");
  auto* placeholderRow = new QHBoxLayout(placeholder_);
  placeholderRow->setSpacing(Metrics::snug);
  placeholderRow->addStretch();
  placeholderRow->addWidget(new SymbolLabel("arrow.up.left.and.arrow.down.right", AppFont::footnote(),
                                            ColorRole::secondaryText, placeholder_),
                            0, Qt::AlignVCenter);
  auto* placeholderText = footnote(tr("Showing full screen"), placeholder_);
  // Between two stretches a wrapping label could be squeezed into several lines; without wrapping
  // it keeps the width of its text.
  placeholderText->setWordWrap(false);
  placeholderRow->addWidget(placeholderText, 0, Qt::AlignVCenter);
  placeholderRow->addStretch();
  layout->addWidget(placeholder_);

  slot_ = new QWidget(card);
  slot_->setObjectName("mcp-app-slot");
  // attachMcpAppWebView() adds the view to the container's layout without checking for one, so a
  // slot must have its layout before the first render().
  auto* slotLayout = new QVBoxLayout(slot_);
  slotLayout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(slot_);

  consentBar_ = makeMcpAppConsentBar(session_, card);
  layout->addWidget(consentBar_);
  // Made after the card's other children so that it stacks above them, and so above the web view
  // inside `slot_`.
  auto* corners = new RoundedCornersOverlay(card, 14, "mcp-app-corners");

  // Captures the host's callback and not the frame, because the session may still call it after
  // this frame is gone. When several frames share a session, the last one made sets the callback.
  session_->willResize = [invalidateRowSize = std::move(invalidateRowSize)] {
    if (invalidateRowSize) invalidateRowSize();
  };
  // Tells the session the colour scheme before it starts, so that the page need not begin in the
  // wrong one.
  syncAppearance();
  // Runs as a task, so the constructor does not wait for the view to load; the outcome arrives
  // through `phase`.
  tasks_.start([s = session_]() -> QCoro::Task<> { co_await s->start(); });
  // Values read with get() inside this body, also those read in render(), make it run again when
  // they change.
  platform::observeRendering(this, [this, card, corners] {
    render();
    const bool border = session_->prefersBorder.get();
    // Without a border the card has no fill either, so the page stands directly on the
    // transcript's background.
    card->setFill(border ? std::optional<CardTint>(CardTint::role(ColorRole::groupedBackground)) : std::nullopt, 1.0);
    // The border is drawn by the corner layer, above the page.
    corners->setBorder(border);
  });
}

McpAppFrame::~McpAppFrame() {
  // The web view belongs to the session, not to this frame: it leaves before the frame's children go.
  if (QWidget* view = session_->webView(); view && view->parent() && (view->parent() == slot_ || view->parent() == sheetSlot_)) {
    // Without this, Qt would delete the web view as a child of the slot while the session still
    // refers to it. The check on the parent matters because another frame of the same session may
    // have taken the view in the meantime; then it must stay where it is.
    view->hide();
    view->setParent(nullptr);
  }
  // The sheet is a child of the window, not of this frame, so it would otherwise stay behind. It
  // goes after the view has been taken out of it.
  delete sheet_;
}

void McpAppFrame::render() {
  using Kind = McpAppSession::Phase::Kind;
  const auto phase = session_->phase.get();
  const double height = session_->height.get();
  const auto mode = session_->displayMode.get();
  const bool fullscreen = mode == McpAppHost::DisplayMode::fullscreen;
  // Both values are read for their effect on the observation alone: when the consent bar appears
  // or changes, this runs again and updateGeometry() below reports the card's new height.
  session_->consent.get();
  session_->consentReady.get();
  loading_->setVisible(phase.kind == Kind::loading);
  failed_->setVisible(phase.kind == Kind::failed);
  if (phase.kind == Kind::failed) {
    failedText_->setText(QString::fromStdString(phase.message));
    const std::string result = session_->record().resultText();
    failedResult_->setText(QString::fromStdString(result));
    failedResult_->setVisible(!result.empty());
  }
  placeholder_->setVisible(phase.kind == Kind::ready && fullscreen);
  // The placeholder is at least as tall as the page was, so the row does not shrink and shift the
  // transcript while the view is full screen.
  placeholder_->setMinimumHeight(static_cast<int>(height));
  slot_->setVisible(phase.kind == Kind::ready && !fullscreen);
  slot_->setFixedHeight(static_cast<int>(height));
  // Only a frame on screen takes the one web view (a row may have copies being measured or kept hidden).
  if (phase.kind == Kind::ready && !fullscreen && isVisible()) attachMcpAppWebView(*session_, slot_, false);
  // Comes after the view has been moved: on the way back from full screen the slot takes the view
  // first, and then the emptied sheet is hidden.
  syncFullScreen();
  updateGeometry();
}

void McpAppFrame::syncFullScreen() {
  // Reads with peek(), which does not subscribe; render() has already read both values with get().
  const bool fullscreen = session_->displayMode.peek() == McpAppHost::DisplayMode::fullscreen &&
                          session_->phase.peek().kind == McpAppSession::Phase::Kind::ready;
  if (!fullscreen || !isVisible()) {
    // Uses hide() and not reject(), because reject() emits `rejected`, which is connected to a
    // change of the session's display mode.
    if (sheet_ && sheet_->isVisible()) sheet_->hide();
    return;
  }
  // Built on first use and then kept, hidden between uses, so its connections are made once.
  if (!sheet_) {
    sheet_ = new QDialog(window());
    sheet_->setObjectName("mcp-app-fullscreen");
    sheet_->setMinimumSize(640, 480);
    sheet_->resize(960, 720);
    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(Metrics::noMargins);
    column->setSpacing(Metrics::none);
    auto* header = new QWidget(sheet_);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(Metrics::large, Metrics::medium, Metrics::large, Metrics::medium);
    auto* title = new QLabel(QString::fromStdString(session_->record().qualifiedName()), header);
    setAppFont(title, AppFont::headline());
    headerRow->addWidget(title);
    headerRow->addStretch();
    auto* close = new McpFullScreenCloseButton(header);
    close->setObjectName("mcp-app-fullscreen-close");
    close->setAccessibleName(tr("Close"));
    close->setToolTip(tr("Close"));
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(divider(sheet_));
    sheetSlot_ = new QWidget(sheet_);
    sheetSlot_->setObjectName("mcp-app-fullscreen-slot");
    auto* slotLayout = new QVBoxLayout(sheetSlot_);
    slotLayout->setContentsMargins(Metrics::noMargins);
    column->addWidget(sheetSlot_, 1);
    sheetConsent_ = makeMcpAppConsentBar(session_, sheet_);
    column->addWidget(sheetConsent_);
    // The handlers just set the mode. The sheet itself closes when the change reaches render(),
    // which calls this method again.
    auto session = session_;
    // Escape, the close button and the window's own close all return the view to the card.
    connect(close, &QToolButton::clicked, sheet_, [session] { session->setDisplayMode(McpAppHost::DisplayMode::inlineMode); });
    connect(sheet_, &QDialog::rejected, sheet_, [session] { session->setDisplayMode(McpAppHost::DisplayMode::inlineMode); });
  }
  // Puts the view into the sheet before it opens, so the sheet does not appear empty.
  attachMcpAppWebView(*session_, sheetSlot_, true);
  // Renders can repeat while the sheet is up, for instance on a new height, so it is opened only
  // when hidden.
  if (!sheet_->isVisible()) sheet_->open();
}

void McpAppFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QWidget* w = window();
  // Gives the session the frame's width and the height of the whole window, not of the frame. The
  // slot's own height is set in render() from the session's `height`.
  session_->updateGeometry(event->size().width(), w ? w->height() : 800);
}

void McpAppFrame::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // render() does not attach the view to a hidden frame, and becoming visible changes none of the
  // observed values, so both steps are repeated here. Without this, a frame built off screen would
  // show an empty slot.
  syncAppearance();
  render();
}

void McpAppFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The dark flag is worked out from the palette, so it has to be sent again when the palette or
  // the style changes.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) syncAppearance();
}

void McpAppFrame::syncAppearance() { session_->setDark(isDark(this)); }

void attachMcpAppWebView(McpAppSession& session, QWidget* container, bool fullscreen) {
  // The caller says which kind of container it offers, and the view moves only if that fits the
  // session's current mode. A card's slot therefore cannot pull the view out of the full-screen
  // sheet.
  const bool isFullscreen = session.displayMode.peek() == McpAppHost::DisplayMode::fullscreen;
  if (isFullscreen != fullscreen || container == nullptr) return;
  QWidget* view = session.webView();
  // Nothing to do when the session has no view yet or the view is already in place, so repeated
  // renders do not insert it again.
  if (view == nullptr || view->parentWidget() == container) return;
  view->setParent(container);
  container->layout()->addWidget(view);
  // setParent() hides a widget, so it must be shown again after each move.
  view->show();
}

// ---- Consent bar ----

QWidget* makeMcpAppConsentBar(std::shared_ptr<McpAppSession> session, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("mcp-app-consent");
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::medium);
  column->setSpacing(Metrics::compact);
  column->addWidget(divider(bar));
  auto* question = new QLabel(bar);
  question->setObjectName("mcp-app-consent-question");
  setAppFont(question, AppFont::footnote().withWeight(AppFont::Weight::semibold));
  question->setWordWrap(true);
  column->addWidget(question);
  auto* detail = new QLabel(bar);
  detail->setObjectName("mcp-app-consent-detail");
  setAppFont(detail, AppFont::footnote().monospaced());
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail->setWordWrap(true);
  column->addWidget(detail);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* cancel = new QPushButton(QObject::tr("Cancel"), bar);
  cancel->setObjectName("mcp-app-consent-cancel");
  auto* allow = new QPushButton(bar);
  allow->setObjectName("mcp-app-consent-allow");
  allow->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(allow);
  column->addLayout(buttons);
  // The callbacks hold the session weakly, so a bar does not keep it alive, and a click after the
  // session has gone does nothing.
  std::weak_ptr<McpAppSession> weak = session;
  QObject::connect(cancel, &QPushButton::clicked, bar, [weak] {
    if (auto s = weak.lock()) s->answerConsent(false);
  });
  QObject::connect(allow, &QPushButton::clicked, bar, [weak] {
    if (auto s = weak.lock()) s->answerConsent(true);
  });
  platform::observeRendering(bar, [bar, weak, question, detail, cancel, allow] {
    auto s = weak.lock();
    // Null when nothing is being asked or the session has gone; both cases hide the bar, and the
    // labels keep their old text unseen.
    const auto pending = s ? s->consent.get() : nullptr;
    const bool ready = s && s->consentReady.get();
    bar->setVisible(pending != nullptr);
    if (!pending) return;
    // Kinds other than `open` are worded as saving, here and on the button below.
    const bool open = pending->consent.kind == McpAppHost::Consent::Kind::open;
    const QString name = QString::fromStdString(s->record().qualifiedName());
    question->setText(open ? QObject::tr("%1 asks to open:").arg(name) : QObject::tr("%1 asks to save:").arg(name));
    // At most six lines of detail; a longer list is cut in the middle.
    QStringList lines = QString::fromStdString(pending->consent.detail).split('\n');
    // Ten lines become 1, 2, 3, the ellipsis, 9 and 10: six in all. Both the beginning and the end
    // stay visible.
    if (lines.size() > 6) lines = lines.mid(0, 3) + QStringList{QStringLiteral("…")} + lines.mid(lines.size() - 2);
    detail->setText(lines.join('\n'));
    allow->setText(open ? QObject::tr("Open") : QObject::tr("Save"));
    // Cancel waits for `consentReady` just as the allowing button does, so neither answer can be
    // clicked before then.
    cancel->setEnabled(ready);
    allow->setEnabled(ready);
  });
  return bar;
}

}  // namespace orvek

#include "moc_McpAppCard.cpp"
