/*
 * Shows one of four stacked pages for a terminal session and keeps that choice in step with the
 * session's view model. The constructor builds the pages, routes the grid view's callbacks to the
 * model and finally registers render(), which reads the model's observed values, picks the page,
 * hands the snapshot to the grid view and places the overlays. Connecting starts from showEvent()
 * or an outside call to connectIfAllowed(), once setMayConnect(true) has been given, or from the
 * Retry button. Changes in the attach and end flags are posted to the main queue as a notification
 * carrying the VM name.
 */
#include "App/Terminal/TerminalSessionPane.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Terminal/TerminalReconnectingBadge.h"
#include "App/Terminal/TerminalSessionEndedView.h"
#include "App/Terminal/TerminalView.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// Returns the page and hands its layout back through the reference, so the caller can go on adding
// widgets. The parent owns the page and the page owns the layout.
QWidget* centredColumn(QWidget* parent, QVBoxLayout*& column) {
  auto* box = new QWidget(parent);
  column = new QVBoxLayout(box);
  column->setSpacing(Metrics::regular);
  column->setAlignment(Qt::AlignCenter);
  return box;
}

}  // namespace

TerminalSessionPane::TerminalSessionPane(platform::AppContext app, std::string vmName,
                                         TerminalWebSessionProvider auth, std::shared_ptr<TerminalSessionTab> tab,
                                         std::function<void()> onNewSession, QWidget* parent)
    : QWidget(parent),
      app_(std::move(app)),
      vmName_(std::move(vmName)),
      auth_(std::move(auth)),
      tab_(std::move(tab)),
      onNewSession_(std::move(onNewSession)) {
  setObjectName(QStringLiteral("terminal-pane-") + QString::fromStdString(tab_->name.peek()));
  setAutoFillBackground(true);
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(Metrics::noMargins);

  // Connecting.
  QVBoxLayout* column = nullptr;
  connecting_ = centredColumn(this, column);
  auto* busy = new QProgressBar(connecting_);
  // An empty range makes QProgressBar show a busy animation instead of a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(120);
  connectingLabel_ = new QLabel(QStringLiteral("Connecting to %1...").arg(QString::fromStdString(vmName_)),
                                connecting_);
  setAppFont(connectingLabel_, AppFont::subheadline());
  setTextRole(connectingLabel_, ColorRole::secondaryText);
  column->addWidget(busy, 0, Qt::AlignHCenter);
  column->addWidget(connectingLabel_, 0, Qt::AlignHCenter);
  stack_->addWidget(connecting_);

  // Connection error.
  error_ = centredColumn(this, column);
  auto* symbol = new QLabel(error_);
  symbol->setPixmap(Icons::icon("terminal").pixmap(40, 40));
  auto* heading = new QLabel(QStringLiteral("Connection Error"), error_);
  setAppFont(heading, AppFont::headline());
  errorText_ = new QLabel(error_);
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setObjectName(QStringLiteral("terminal-error-text"));
  setAppFont(errorText_, AppFont::subheadline());
  setTextRole(errorText_, ColorRole::secondaryText);
  retry_ = new QPushButton(QStringLiteral("Retry"), error_);
  retry_->setObjectName(QStringLiteral("terminal-retry"));
  // Retry is an explicit request, so it connects directly and skips the checks of
  // connectIfAllowed().
  connect(retry_, &QPushButton::clicked, this, [this] { tab_->viewModel->connect(vmName_, auth_); });
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  column->addWidget(heading, 0, Qt::AlignHCenter);
  column->addWidget(errorText_);
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  stack_->addWidget(error_);

  // The terminal, inset by 8 on every side, with its badge and Jump to bottom button above it.
  terminalBox_ = new QWidget(this);
  auto* inset = new QVBoxLayout(terminalBox_);
  inset->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  view_ = new TerminalView(app_, terminalBox_);
  inset->addWidget(view_);
  stack_->addWidget(terminalBox_);
  // The badge and the jump button are children of the box but not in its layout, so they can float
  // over the grid; placeOverlays() positions them by hand.
  badge_ = new TerminalReconnectingBadge(terminalBox_);
  jump_ = new QToolButton(terminalBox_);
  jump_->setObjectName(QStringLiteral("terminal-jump-to-bottom"));
  jump_->setAccessibleName(QStringLiteral("Jump to bottom"));
  jump_->setToolTip(QStringLiteral("Jump to bottom"));
  jump_->setIcon(Icons::icon("chevron.down"));
  jump_->setAutoRaise(true);
  jump_->setFixedSize(40, 30);
  jump_->setStyleSheet(QStringLiteral("QToolButton { background: palette(highlight); border-radius: 15px; }"));
  jump_->hide();
  connect(jump_, &QToolButton::clicked, this, [this] { tab_->viewModel->scrollToBottom(); });

  // Session ended.
  ended_ = new TerminalSessionEndedView([this] { if (onNewSession_) onNewSession_(); }, this);
  stack_->addWidget(ended_);

  auto model = tab_->viewModel;
  // The view's callbacks hold the model weakly, so they do not extend its life; a call after the
  // model has gone does nothing.
  std::weak_ptr<TerminalViewModel> weak = model;
  // Typed text also returns the view to the bottom, so the user sees what they type even when
  // scrolled back. The paste and key callbacks below make no such call themselves.
  view_->onInput = [weak](const std::string& text) {
    if (auto m = weak.lock()) {
      m->sendInput(text);
      m->scrollToBottom();
    }
  };
  view_->onPaste = [weak](const std::string& text) {
    if (auto m = weak.lock()) m->paste(text);
  };
  view_->onSendKeyEvent = [weak](TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                 std::optional<std::string> text, std::uint32_t unshifted) {
    if (auto m = weak.lock()) m->sendKeyEvent(key, action, mods, std::move(text), unshifted);
  };
  view_->onGridResize = [weak](std::uint16_t cols, std::uint16_t rows, std::uint32_t w, std::uint32_t h) {
    if (auto m = weak.lock()) m->resize(cols, rows, w, h);
  };
  view_->onScroll = [weak](int lines, int col, int row) {
    if (auto m = weak.lock()) m->scroll(lines, col, row);
  };
  view_->setFocusOwner(model);

  // Starting from the model's present flags keeps a pane built for an already attached or ended
  // session from announcing that old change on its first render.
  announcedAttach_ = model->hasAttached.peek();
  announcedEnd_ = model->sessionEnded.peek();
  // Needs view_, to which the appearance is forwarded, so it can't move above the creation of the
  // view.
  setAppearance(TerminalAppearance::dark);
  // A helper object owns the rendering, so a new snapshot repaints only what the view invalidates.
  auto* renderOwner = new QObject(this);
  // Registered last because render() uses the pages, the grid view and both overlays, and compares
  // with the announced flags set above.
  platform::observeRendering(renderOwner, [this] { render(); });
}

TerminalSessionPane::~TerminalSessionPane() = default;

// Reads the observed values up front, before any branch, so which page is shown has no effect on
// which values are read.
void TerminalSessionPane::render() {
  auto& m = *tab_->viewModel;
  const bool ended = m.sessionEnded.get();
  const auto error = m.connectionError.get();
  const bool connected = m.isConnected.get();
  const bool reconnecting = m.isReconnecting.get();
  const bool attached = m.hasAttached.get();
  const auto& screen = m.screenState.get();
  // The order of the tests is the priority: ended wins over an error, and an error over a
  // connection. A session with both sessionEnded and isConnected set shows the ended page.
  face_ = ended ? Face::ended : error ? Face::error : connected ? Face::terminal : Face::connecting;
  QWidget* shown = face_ == Face::ended ? ended_ : face_ == Face::error ? error_
                   : face_ == Face::terminal ? terminalBox_ : connecting_;
  // Read before the page switch, because hiding the page that holds the grid view takes the focus
  // away from it.
  const bool hadFocus = view_->hasFocus();
  stack_->setCurrentWidget(shown);
  // Without an error the label keeps its old text, which is harmless to the display because the
  // error page is then not chosen.
  if (error) errorText_->setText(QString::fromStdString(*error));
  view_->setScreenState(screen);
  if (face_ == Face::terminal && hadFocus) view_->setFocus();
  badge_->setPresented(reconnecting);
  // The button shows while rows remain below the visible part: offset 100 with length 24 and total
  // 200 gives 124 < 200, so it shows; at offset 176 the sum is 200 and it hides.
  jump_->setVisible(screen.scrollbar.offset + screen.scrollbar.len < screen.scrollbar.total);
  placeOverlays();
  // The first output of a session and the end of its shell make every screen of the VM compare its list again.
  const bool announce = (attached && !announcedAttach_) || (ended && !announcedEnd_);
  // The flags follow the current values instead of latching, so an attach flag that falls and
  // rises again is announced again. Attach and end arriving in the same pass give a single post.
  announcedAttach_ = attached;
  announcedEnd_ = ended;
  if (announce) {
    // Posting lets this render finish before observers react. The task captures the centre's
    // address and a copy of the name, not the pane, so the pane may be gone by the time it runs.
    platform::postToMain([center = &app_.notificationCenter(), vm = vmName_] {
      center->post(kTerminalSessionsChangedNotification, nullptr, {{"object", vm}});
    });
  }
}

// Centres the badge near the top and puts the button in the bottom right corner. In a box of 800
// by 600 a badge 200 wide goes to x 300, and the 40 by 30 button to (748, 558).
void TerminalSessionPane::placeOverlays() {
  const QSize box = terminalBox_->size();
  badge_->adjustSize();
  badge_->move((box.width() - badge_->width()) / 2, 12);
  jump_->move(box.width() - jump_->width() - 12, box.height() - jump_->height() - 12);
  // The grid view is a sibling in the same box, so the overlays are raised to stay above it.
  badge_->raise();
  jump_->raise();
}

void TerminalSessionPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

// The pane's own Window colour shows in the inset around the grid, so it has to change together
// with the view's or a border of the other colour would remain.
void TerminalSessionPane::setAppearance(TerminalAppearance appearance) {
  appearance_ = appearance;
  QPalette p = palette();
  p.setColor(QPalette::Window, appearance == TerminalAppearance::light ? QColor(Qt::white) : QColor(Qt::black));
  setPalette(p);
  view_->setAppearance(appearance);
}

// Just stores the permission. A pane that is already visible gets no new show event from this, so
// the caller must follow with connectIfAllowed() to start it.
void TerminalSessionPane::setMayConnect(bool mayConnect) { mayConnect_ = mayConnect; }

// Does nothing without permission, when already connected or after the shell has ended; an ended
// session goes on through New Session instead. An earlier connection error does not block a new
// attempt.
void TerminalSessionPane::connectIfAllowed() {
  auto& m = *tab_->viewModel;
  if (!mayConnect_ || m.isConnected.peek() || m.sessionEnded.peek()) return;
  m.connect(vmName_, auth_);
}

// Runs on every show, not just the first, so a pane that was hidden while unconnected tries again
// when it returns.
void TerminalSessionPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  connectIfAllowed();
}

}  // namespace orvek

#include "moc_TerminalSessionPane.cpp"
