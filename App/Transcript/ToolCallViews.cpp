/*
 * Builds the widgets that show one tool call unfolded in the transcript. A detail widget lays out
 * its headline first, then input and output blocks chosen by the kind of call, then an optional
 * link to a subagent's conversation. The blocks cut long text through toolTextHead, and their
 * show-all links lead back to the detail's openDetailSheet, which hands the call to the sheet
 * presenter. Call content is read once, in the constructors, so a changed status or result needs a
 * newly built widget. Colours come from roles looked up against the widget or its palette.
 */
#include "App/Transcript/ToolCallViews.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmapCache>
#include <QtGui/QTransform>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/PatchInputView.h"
#include "Platform/Text.h"
#include "Platform/Widgets/FrameClock.h"

namespace orvek {

namespace {

// The Maximum width policy keeps the clickable area no wider than the title, so the empty rest of
// the row does not react to clicks. The style sheet removes border and padding so the text lines
// up with the labels above it.
QPushButton* linkButton(const QString& title, const AppFont& font, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet("QPushButton { border: none; padding: 0px; text-align: left; }");
  setAppFont(button, font);
  setTextRole(button, ColorRole::link);
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

// Places `widget` inset `left` points from the leading edge.
QWidget* inset(QWidget* widget, int left) {
  // The holder starts without a parent: the caller has to add it to a layout, which then owns it.
  // Adding `widget` to the inner layout reparents it to the holder, whatever parent it had before.
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(left, 0, 0, 0);
  layout->setSpacing(Metrics::none);
  layout->addWidget(widget);
  return holder;
}

}  // namespace

// ---- SymbolLabel ----

SymbolLabel::SymbolLabel(std::string symbol, AppFont font, ColorRole role, QWidget* parent)
    : QLabel(parent), symbol_(std::move(symbol)), font_(std::move(font)), role_(role) {
  setAlignment(Qt::AlignCenter);
  redraw();
}

void SymbolLabel::setSymbol(std::string symbol) {
  if (symbol == symbol_) return;
  symbol_ = std::move(symbol);
  redraw();
}

void SymbolLabel::setRotation(int degrees) {
  if (degrees == rotation_) return;
  rotation_ = degrees;
  redraw();
}

// Size and tint are resolved through this widget, so a new palette or a new parent can make the
// drawn pixmap stale.
void SymbolLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) redraw();
}

// The cache key holds everything the upright picture depends on: symbol, pixel size, tint and
// device pixel ratio. Anything new that changes the drawing has to join the key, or labels would
// share a wrong picture.
void SymbolLabel::redraw() {
  const int size = symbolPixelSize(font_, this);
  const QColor tint = color(role_, this);
  // Symbols repeat on every row: each size and colour is drawn from its SVG once.
  const QString key = QStringLiteral("orvek-symbol:%1:%2:%3:%4")
                          .arg(QString::fromStdString(symbol_))
                          .arg(size)
                          .arg(tint.rgba())
                          .arg(qApp ? qApp->devicePixelRatio() : 1.0);
  QPixmap pixmap;
  if (!QPixmapCache::find(key, &pixmap)) {
    pixmap = Icons::pixmap(symbol_, size, tint);
    QPixmapCache::insert(key, pixmap);
  }
  // Rotation is applied to a copy after the cache lookup and is not part of the key, so the cache
  // must only ever receive the upright pixmap.
  if (rotation_ != 0 && !pixmap.isNull()) pixmap = pixmap.transformed(QTransform().rotate(rotation_));
  setPixmap(pixmap);
}

// ---- MiniSpinner ----

MiniSpinner::MiniSpinner(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), clock_(new platform::FrameClock(this, 10, [this](platform::Duration elapsed) {
        // Twelve steps of 30 degrees make a full turn; step 3, for example, gives 90 degrees. A
        // tick that lands on the angle already drawn returns without a repaint.
        const int angle = platform::FrameClock::stepAt(elapsed, std::chrono::milliseconds(100), 12) * 30;
        if (angle == angle_) return;
        angle_ = angle;
        update();
      })) {
  setObjectName("tool-call-spinner");
  setFixedSize(diameter, diameter);
}

QSize MiniSpinner::sizeHint() const { return {diameter_, diameter_}; }

void MiniSpinner::setTint(QColor tint) {
  tint_ = tint;
  update();
}

void MiniSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The fallback colour is looked up on every paint rather than stored, so an untinted spinner
  // follows palette changes.
  const QColor base = tint_.isValid() ? tint_ : color(ColorRole::secondaryText, this);
  // With the origin at the centre, the same upward stroke is drawn eight times, turning the
  // painter 45 degrees after each. angle_ only shifts where the sequence starts.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  const double r = diameter_ / 2.0;
  for (int i = 0; i < 8; ++i) {
    QColor c = base;
    // Opacity climbs from 0.15 on the first stroke to 1.0 on the eighth, which gives the fading
    // tail. The pen is an eighth of the diameter but at least 1.2 wide: a diameter of 10 gives
    // 1.25, while 8 would give 1.0 and is raised to 1.2.
    c.setAlphaF(0.15 + 0.85 * (i / 7.0));
    p.setPen(QPen(c, std::max(1.2, diameter_ / 8.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
    p.rotate(45);
  }
}

void MiniSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can arrive while the clock already runs, so it is started only when stopped.
  if (!clock_->isRunning()) clock_->start();
}

void MiniSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  clock_->stop();
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(std::move(text)), mode_(mode) {
  // Plain text keeps markup-like characters in the content from being read as rich text. The
  // Ignored width policy lets a layout make the label narrower than its text; the elision done
  // here uses a provisional width and is redone on the first resize.
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  elide();
}

void ElidedLabel::setFullText(QString text) {
  full_ = std::move(text);
  elide();
  // The size hint depends on full_, not on the shown text. elide() may leave the shown text
  // unchanged, so the layout has to be told explicitly.
  updateGeometry();
}

// A minimum width of 0 lets the label give way completely to its neighbours; only the height is
// taken from QLabel.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Measures the full text, so a label that is already elided still reports the width it would need
// to show everything.
QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

// Line breaks become spaces first, so multi-line text is elided as one line.
void ElidedLabel::elide() {
  QString oneLine = full_;
  oneLine.replace('\n', ' ');
  const QString shown = fontMetrics().elidedText(oneLine, mode_, std::max(0, width()));
  // setText can trigger a new layout pass, and this runs from resizeEvent, so unchanged text is
  // not set again.
  if (shown != text()) setText(shown);
}

// ---- Glyph and counts ----

ToolGroupCallGlyph::ToolGroupCallGlyph(const ToolGroupCall& call, const AppFont& font, int width, int spinnerDiameter,
                                       ColorRole role, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  setFixedWidth(width);
  // Exactly one of spinner_ and symbol_ is created, and the other stays null; showsSpinner() and
  // symbol() rely on that. The choice is final for this widget.
  if (call.status == ToolGroupCall::Status::running) {
    spinner_ = new MiniSpinner(spinnerDiameter, this);
    layout->addWidget(spinner_, 0, Qt::AlignCenter);
  } else {
    symbol_ = new SymbolLabel(ToolGroupCall::glyphSymbol({call}), font, role, this);
    layout->addWidget(symbol_, 0, Qt::AlignCenter);
  }
}

std::string ToolGroupCallGlyph::symbol() const { return symbol_ ? symbol_->symbol() : std::string(); }

ToolDiffCounts::ToolDiffCounts(std::int64_t added, std::int64_t removed, QWidget* parent) : QWidget(parent) {
  setObjectName("tool-diff-counts");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::small);
  const AppFont font = AppFont::caption().monospacedDigits();
  added_ = makeToolLabel(tr("+%1").arg(added), font, ColorRole::success, this);
  removed_ = makeToolLabel(tr("\u2212%1").arg(removed), font, ColorRole::error, this);
  layout->addWidget(added_);
  layout->addWidget(removed_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The accessible name spells out the counts in words, since the two labels carry only signs and
  // numbers.
  setAccessibleName(tr("%1 lines added, %2 removed").arg(added).arg(removed));
}

// ---- ToolMonoBlock ----

ToolMonoBlock::ToolMonoBlock(const std::string& text, std::size_t maxLines, const std::string& prefix,
                             ColorRole foreground, std::function<void()> onShowAll, QWidget* parent)
    : QWidget(parent) {
  // Two limits apply, the caller's line count and kBlockCharacters, so a single very long line is
  // cut as well. The prefix is added after the cut and does not count towards either.
  const auto head = toolTextHead(text, maxLines, ToolGroupCallDetail::kBlockCharacters);
  // Only text shown whole is trimmed; a cut head is shown exactly as toolTextHead returned it.
  const std::string shown = head.isTruncated ? head.head : std::string(platform::trimmed(head.head));
  auto* outer = new QHBoxLayout(this);
  // The block brings its own left margin of 18, the same value callers pass to inset() for widgets
  // without one, so the blocks of a call line up.
  outer->setContentsMargins(18, 0, 0, 0);
  auto* box = new RoundedBox(ColorRole::primaryText, 0.05, 6, this);
  outer->addWidget(box);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(Metrics::compact, Metrics::snug, Metrics::compact, Metrics::snug);
  layout->setSpacing(Metrics::tight);
  text_ = makeToolLabel(QString::fromStdString(prefix + shown), AppFont::subheadline().monospaced(), foreground, box);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text_);
  if (head.isTruncated) {
    showAll_ = linkButton(QString::fromStdString(head.moreLabel), AppFont::caption(), box);
    showAll_->setObjectName("tool-call-show-all");
    connect(showAll_, &QPushButton::clicked, this, [onShowAll] {
      // Calling an empty std::function would throw, so a block built without a handler ignores the
      // click.
      if (onShowAll) onShowAll();
    });
    layout->addWidget(showAll_, 0, Qt::AlignLeft);
  }
}

// ---- ToolPatchTextBlock ----

ToolPatchTextBlock::ToolPatchTextBlock(const std::string& head, std::optional<std::string> moreLabel,
                                       std::function<void()> onShowAll, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* box = new RoundedBox(ColorRole::primaryText, 0.05, 6, this);
  outer->addWidget(box);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(Metrics::compact, Metrics::snug, Metrics::compact, Metrics::snug);
  layout->setSpacing(Metrics::none);
  const AppFont font = AppFont::subheadline().monospaced();
  std::size_t start = 0;
  // The `<=` lets a final newline yield a last blank line: for "a\n" the first pass takes "a" and
  // sets start to 2, which equals the size, and the second pass takes an empty line and leaves the
  // loop. An empty head likewise yields one blank line.
  while (start <= head.size()) {
    const auto nl = head.find('\n', start);
    const std::string line = head.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // The envelope markers get no label. lines_ and tones_ are appended together below, so an
    // index in one always matches the other.
    if (line != "*** Begin Patch" && line != "*** End Patch") {
      const PatchLineTone tone = patchLineTone(line);
      const ColorRole role = tone == PatchLineTone::added     ? ColorRole::success
                             : tone == PatchLineTone::removed ? ColorRole::error
                             : tone == PatchLineTone::secondary ? ColorRole::secondaryText
                                                                : ColorRole::primaryText;
      // A blank line is given a space so that its label keeps the height of a text line.
      auto* label = makeToolLabel(line.empty() ? QStringLiteral(" ") : QString::fromStdString(line), font, role, box);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
      label->setAutoFillBackground(false);
      // The background depends on the first character alone, separately from the tone that picks
      // the text colour: a line "+++ b/f" gets the success tint whatever patchLineTone returned
      // for it.
      const bool tinted = line.rfind("***", 0) != 0 && (line.rfind("+", 0) == 0 || line.rfind("-", 0) == 0);
      if (tinted) {
        setRoleStyleSheet(label, [added = line[0] == '+'](const QPalette& p) {
          QColor background = color(added ? ColorRole::success : ColorRole::error, p);
          background.setAlphaF(0.08f);
          return QStringLiteral("QLabel { background-color: %1; }").arg(cssColor(background));
        });
      }
      // Expanding width lets the tint run across the whole block instead of ending with the text.
      label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      layout->addWidget(label);
      lines_.push_back(label);
      tones_.push_back(tone);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (moreLabel) {
    layout->addSpacing(2);
    more_ = linkButton(QString::fromStdString(*moreLabel), AppFont::caption(), box);
    more_->setObjectName("tool-call-show-all");
    connect(more_, &QPushButton::clicked, this, [onShowAll] {
      if (onShowAll) onShowAll();
    });
    layout->addWidget(more_, 0, Qt::AlignLeft);
  }
}

// ---- ToolGroupCallDetail ----

ToolGroupCallDetail::ToolGroupCallDetail(ToolGroupCall call, ToolResultMap toolResults,
                                         const ToolCallEnvironment& environment, QWidget* parent)
    : QWidget(parent), call_(std::move(call)), toolResults_(std::move(toolResults)), environment_(environment) {
  setObjectName(QString::fromStdString("tool-call-" + call_.id()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::small);

  auto* headline = new QHBoxLayout;
  headline->setSpacing(Metrics::snug);
  headline->addWidget(new ToolGroupCallGlyph(call_, AppFont::caption(), 12, 10, ColorRole::tertiaryText, this),
                      0, Qt::AlignTop);
  // The title takes the stretch and can shrink to nothing, so the counts, outcome and open button
  // keep their size in a narrow row. Eliding in the middle keeps both the start and the end
  // readable.
  auto* title = new ElidedLabel(QString::fromStdString(call_.headline()), Qt::ElideMiddle, this);
  title->setObjectName("tool-call-headline");
  setAppFont(title, AppFont::callout().monospaced());
  setTextRole(title, ColorRole::primaryText);
  headline->addWidget(title, 1);
  // An edit with no added and no removed lines shows no counts at all, rather than "+0 −0".
  if (const auto* edit = call_.edit(); edit && (edit->added > 0 || edit->removed > 0)) {
    headline->addWidget(new ToolDiffCounts(edit->added, edit->removed, this));
  }
  if (const auto label = call_.failureLabel()) {
    auto* outcome = makeToolLabel(QString::fromStdString(*label), AppFont::caption().monospacedDigits(), ColorRole::tertiaryText, this);
    outcome->setObjectName(QString::fromStdString("tool-call-outcome-" + call_.id()));
    outcome->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headline->addWidget(outcome);
  }
  headline->addSpacing(8);
  auto* open = new QToolButton(this);
  open->setObjectName(QString::fromStdString("tool-call-open-" + call_.id()));
  open->setAutoRaise(true);
  open->setIcon(Icons::icon("arrow.up.left.and.arrow.down.right", color(ColorRole::secondaryText, this)));
  open->setIconSize(QSize(10, 10));
  open->setToolTip(tr("Open full input and output"));
  open->setAccessibleName(tr("Open full input and output"));
  connect(open, &QToolButton::clicked, this, [this] { openDetailSheet(); });
  headline->addWidget(open);
  layout->addLayout(headline);

  addInputAndOutput(layout);

  if (call_.other() && call_.result && environment_.openConversation) {
    if (const auto subagent = call_.result->subagentConversation()) {
      auto* link = linkButton(tr("Open %1").arg(QString::fromStdString(subagent->second)), AppFont::caption(), this);
      link->setObjectName(QString::fromStdString("tool-call-subagent-" + call_.id()));
      // The id is copied because `subagent` ends with this block while the click comes later.
      const std::string conversationID = subagent->first;
      connect(link, &QPushButton::clicked, this, [this, conversationID] {
        // environment_ is a reference to the host's object, so its handler may have been emptied
        // since the link was made; hence the second check.
        if (environment_.openConversation) environment_.openConversation(conversationID);
      });
      layout->addWidget(link, 0, Qt::AlignLeft);
    }
  }

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to outlive this handler and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(at));
  });
}

// Three cases: a command shows its text when long, then its output; an edit shows its patch, with
// output only after a failure; other calls show output alone.
void ToolGroupCallDetail::addInputAndOutput(QVBoxLayout* layout) {
  const auto openSheet = [this] { openDetailSheet(); };
  if (const auto* command = call_.command()) {
    const std::string& text = command->text;
    const bool manyLines = text.find('\n') != std::string::npos;
    // A command on one line gets a block only above 90 characters, counted as graphemes: 90 gets
    // none, 91 gets one. Any line break is enough by itself.
    if (manyLines || platform::graphemeCount(text) > kCommandBlockMinCharacters) {
      layout->addWidget(new ToolMonoBlock(text, kCommandLines, "$ ", ColorRole::primaryText, openSheet, this));
    }
    addOutputBlock(layout);
    return;
  }
  if (call_.edit()) {
    // Points at the cache's own entry to avoid copying the patch. Null means that no lookup was
    // made, while an empty optional means that the lookup gave no patch; both fall through to the
    // plain text summary.
    const std::optional<PatchInput>* patch = nullptr;
    if (call_.message.toolName() == "patch" && environment_.caches) patch = &environment_.caches->patchInput(call_.message);
    if (patch && *patch) {
      layout->addWidget(new PatchInputView(**patch, environment_.diffFontSizeRaw, this, environment_.diffRows));
    } else if (const auto& summary = call_.message.toolInputSummary()) {
      std::string_view text = *summary;
      // Seven is the length of "input: ". With the prefix left on, "input: *** Begin Patch" would
      // not equal the marker that ToolPatchTextBlock skips, and would appear as a line.
      if (text.rfind("input: ", 0) == 0) text.remove_prefix(7);
      const auto head = toolTextHead(text, kPatchLines, kBlockCharacters);
      // Created without a parent because inset() places it in its holder, which takes ownership.
      auto* block = new ToolPatchTextBlock(
          head.head, head.isTruncated ? std::optional<std::string>(head.moreLabel) : std::nullopt, openSheet);
      layout->addWidget(inset(block, 18));
    }
    if (call_.status == ToolGroupCall::Status::failed) addOutputBlock(layout);
    return;
  }
  addOutputBlock(layout);
}

void ToolGroupCallDetail::addOutputBlock(QVBoxLayout* layout) {
  const std::string raw = call_.result ? call_.result->toolResultText().value_or("") : std::string();
  // `text` is a view into `raw`, so `raw` must stay a named local until the block has copied it.
  // Output of nothing but whitespace counts as empty here.
  const std::string_view text = platform::trimmedStart(raw);
  if (text.empty()) {
    // Only a command that succeeded says "No output"; a running or failed call, or one of another
    // kind, simply adds nothing.
    if (call_.status == ToolGroupCall::Status::succeeded && call_.command()) {
      auto* none = makeToolLabel(tr("No output"), AppFont::caption(), ColorRole::tertiaryText, this);
      none->setObjectName("tool-call-no-output");
      layout->addWidget(inset(none, 18));
    }
    return;
  }
  auto* block = new ToolMonoBlock(std::string(text), kOutputLines, "", ColorRole::secondaryText,
                                  [this] { openDetailSheet(); }, this);
  block->setObjectName("tool-call-output");
  layout->addWidget(block);
}

bool ToolGroupCallDetail::openDetailSheet() {
  if (!environment_.sheets) return false;
  // The fresh id makes every request distinct, even when the same call is opened twice.
  // toolResults_ is kept by this widget solely to be passed on here.
  environment_.sheets->toolDetail.set(ToolDetailRequest{QUuid::createUuid(), {call_.message}, toolResults_});
  return true;
}

QMenu* ToolGroupCallDetail::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* copyCommand = menu->addAction(tr("Copy Command"));
  // Both handlers capture their text by value and are tied to the menu, so they copy what the call
  // held when the menu was built and need nothing from this widget. The output copied is the full
  // text, not the shortened block.
  connect(copyCommand, &QAction::triggered, menu, [text = call_.copyText()] { copyToClipboard(text); });
  QAction* copyOutput = menu->addAction(tr("Copy Output"));
  const std::string output = call_.result ? call_.result->toolResultText().value_or("") : std::string();
  copyOutput->setEnabled(!output.empty());
  connect(copyOutput, &QAction::triggered, menu, [output] { copyToClipboard(output); });
  return menu;
}

}  // namespace orvek

#include "moc_ToolCallViews.cpp"
