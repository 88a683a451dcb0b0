/*
 * Builds a dialog around a stack of pages from a batch of tool-use messages and the results that
 * answer them. The constructor turns the messages into calls once and settles whether the bottom
 * page is one call's screen or a list; row clicks then add pages through push, and back removes
 * them. The stack and the list of pushed ids change together, and showTop has to follow each
 * change because it derives the title, visible page and back button from them. A call's page is
 * laid out in one pass, with long texts capped and the screenshot fetched by a coroutine.
 */
#include "App/Transcript/ToolDetailSheet.h"

#include "App/Transcript/TranscriptSheets.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "App/Networking/RemoteImage.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/PatchInputView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/ToolNameLabels.h"
#include "App/Transcript/TranscriptCardHost.h"
#include "Platform/TaskScope.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The sheet is parented to the window rather than to the widget that asked for it, so it stays
// open if that widget's page is popped.
void openFullText(QWidget* over, const std::string& title, const std::string& text) {
  auto* sheet = new FullTextSheet(title, true, text, over->window());
  // No pointer to the sheet is kept here, so closing it has to free it; otherwise each opened text
  // would stay in memory until the parent window goes.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->show();
}

// A capped monospaced block: the head as ten-line pieces and, when anything is hidden, a button that opens the
// whole text in its own sheet.
QWidget* monospacedBlock(const std::string& text, ColorRole foreground, const std::string& title, QWidget* parent) {
  // The head and the hidden byte count come from the same cap, so the button below appears exactly
  // when the head falls short of the text.
  const auto capped = TextLayoutBudget::cap(text, TextLayoutBudget::kMaxLines);
  auto* box = new RoundedBox(ColorRole::secondaryBackground, 1.0, 6, parent);
  // The title names the block as well as the full-text sheet: "Output" gives
  // "tool-detail-block-Output".
  box->setObjectName(QString::fromStdString("tool-detail-block-" + title));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  layout->setSpacing(Metrics::tight);
  auto* chunks = new ChunkedText(capped.head, AppFont::points(12, std::nullopt, AppFont::Design::monospaced), box);
  setTextRole(chunks, foreground);
  for (auto* piece : chunks->pieces()) setTextRole(piece, foreground);
  layout->addWidget(chunks);
  if (capped.hiddenBytes >= 1) {
    auto* button = new QPushButton(box);
    button->setObjectName("tool-detail-show-all");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; padding: 0px; text-align: left; }");
    button->setText(QObject::tr("\u2026 %1 \u2014 show all").arg(QString::fromStdString(capped.hiddenSummary())));
    button->setIcon(Icons::icon("arrow.up.left.and.arrow.down.right", color(ColorRole::link, box)));
    // Right-to-left direction puts the icon after the text instead of before it.
    button->setLayoutDirection(Qt::RightToLeft);
    setAppFont(button, AppFont::caption());
    setTextRole(button, ColorRole::link);
    // The uncapped text is captured by value, because the caller's string may be gone by the time
    // of the click. With box as the context object, the connection ends when the block is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, box, [box, title, text] { openFullText(box, title, text); });
    layout->addWidget(button, 0, Qt::AlignLeft);
  }
  return box;
}

// An image from the agent: a placeholder until it loads (with a spinner when its size is known), then the image
// fitted to the width, at most 320 points high.
class InlineImage : public QWidget {
 public:
  // The height is fixed before loading starts, so the page reserves room for the image and shifts
  // less when it arrives.
  InlineImage(QUrl url, std::optional<QSize> intrinsicSize, const ToolCallEnvironment& environment, QWidget* parent)
      : QWidget(parent), net_(environment.net), url_(std::move(url)), intrinsic_(intrinsicSize) {
    setObjectName("tool-detail-screenshot");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(placeholderHeight());
    if (intrinsic_) {
      spinner_ = new MiniSpinner(14, this);
    }
    std::optional<RemoteImageAccess> access;
    // The token is handed over together with the one agent URL it goes with. If either is missing,
    // access stays empty and the image is requested without a token.
    if (environment.authToken && environment.drevanURL) {
      access = RemoteImageAccess{*environment.authToken, {QUrl(QString::fromStdString(*environment.drevanURL))}};
    }
    load(std::move(access));
  }

  bool isLoaded() const { return !image_.isNull(); }

 protected:
  // Keeps the spinner centred at every size. The pointer is null when the image size was not known
  // or the image has loaded.
  void resizeEvent(QResizeEvent*) override {
    if (spinner_) spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A null image means still loading or failed; both look the same, a plain rounded box over the
    // whole widget.
    if (image_.isNull()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 8, 8);
      p.fillPath(path, color(ColorRole::secondaryBackground, this));
      return;
    }
    // Fits the image inside the widget and centres it, whatever size the layout has given by now.
    // For example, an 800x1200 image in a 600x320 widget becomes 213x320, drawn from x = 193.
    // Smaller images are scaled up by the same rule.
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    QPainterPath path;
    path.addRoundedRect(QRectF(target), 8, 8);
    // Clipping to the target rather than to the widget rounds the image's own corners, also when
    // there are margins beside it.
    p.setClipPath(path);
    p.drawImage(target, image_);
  }

 private:
  int placeholderHeight() const {
    if (intrinsic_ && intrinsic_->height() > 0) {
      // A child widget that has not been laid out yet is 100 wide in Qt, so widths up to 100 are
      // taken as not yet known and 480 is assumed. A 1600x600 image then reserves 480 * 600 / 1600
      // = 180 points, and an 800x1200 one would need 720 and is held to 320.
      const double w = std::max(1, width() > 100 ? width() : 480);
      return static_cast<int>(std::min(320.0, w * intrinsic_->height() / std::max(1, intrinsic_->width())));
    }
    return 120;
  }

  void load(std::optional<RemoteImageAccess> access) {
    // The coroutine uses this after it resumes, so it is started in the widget's own task scope
    // instead of being left to run free.
    tasks_.start([this, access = std::move(access)](platform::CancellationToken token) -> QCoro::Task<void> {
      auto result =
          co_await tasks_.guard(loadRemoteImageData(net_, url_, access, std::string("tool-detail-image"), std::move(token)));
      // A failure or a missing image leaves the placeholder.
      if (auto* loaded = std::get_if<RemoteImageLoaded>(&result)) {
        image_ = loaded->image.image;
        delete spinner_;
        // Cleared before the height changes below, since that can trigger resizeEvent, which moves
        // any spinner it still finds.
        spinner_ = nullptr;
        // The real width is known by now, so the height follows the loaded image instead of the
        // announced size. At 600 wide, a 1600x400 image gets 150 points.
        const double w = std::max(1, width());
        setFixedHeight(static_cast<int>(std::min(320.0, w * image_.height() / std::max(1, image_.width()))));
        update();
      }
    });
  }

  Net::ServicesPtr net_;
  QUrl url_;
  std::optional<QSize> intrinsic_;
  QImage image_;
  MiniSpinner* spinner_ = nullptr;
  // Declared last so that it is destroyed first, while the image, spinner pointer and URL used by
  // the coroutine still exist.
  platform::TaskScope tasks_;
};

// A list row: glyph, title and subtitle, diff counts and failure label.
class ToolCallListRow : public QAbstractButton {
 public:
  // The call is read only while the row is built; the row keeps no reference to it and does not
  // follow later changes.
  ToolCallListRow(const ToolGroupCall& call, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QString::fromStdString("tool-call-row-" + call.id()));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
    layout->setSpacing(Metrics::medium);
    layout->addWidget(new ToolGroupCallGlyph(call, AppFont::body(), 22, 14, ColorRole::secondaryText, this), 0,
                      Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::tight);
    texts->addWidget(makeToolLabel(QString::fromStdString(call.title()), AppFont::body(), ColorRole::primaryText, this));
    if (const auto subtitle = call.subtitle()) {
      // Eliding in the middle keeps both ends of a long command or path readable, the start and
      // the file name or last argument.
      auto* sub = new ElidedLabel(QString::fromStdString(*subtitle), Qt::ElideMiddle, this);
      setAppFont(sub, AppFont::subheadline().monospaced());
      setTextRole(sub, ColorRole::secondaryText);
      texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    layout->addSpacing(8);
    // An edit that changed no counted lines gets no counts. That includes a patch whose input
    // could not be parsed, as its counts stay at zero.
    if (const auto* edit = call.edit(); edit && (edit->added >= 1 || edit->removed >= 1)) {
      layout->addWidget(new ToolDiffCounts(edit->added, edit->removed, this));
    }
    if (const auto label = call.failureLabel()) {
      auto* outcome = makeToolLabel(QString::fromStdString(*label), AppFont::subheadline().monospacedDigits(), ColorRole::secondaryText, this);
      outcome->setObjectName(QString::fromStdString("tool-call-outcome-" + call.id()));
      // The fixed policy keeps the label at its full size, so a narrow row takes the space from
      // the stretching text column instead.
      outcome->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      layout->addWidget(outcome);
    }
    // The title is drawn by a child label and the button's own text is empty, so assistive tools
    // need the name set here.
    setAccessibleName(QString::fromStdString(call.title()));
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The child widgets draw the content; the row itself paints just a faint wash of the text
    // colour under the pointer.
    if (!underMouse()) return;
    QPainter p(this);
    QColor hover = color(ColorRole::primaryText, this);
    hover.setAlphaF(0.05f);
    p.fillRect(rect(), hover);
  }
};

}  // namespace

// ---- ToolCallDetailView ----

ToolCallDetailView::ToolCallDetailView(const MessageSnapshot& message, const std::optional<MessageSnapshot>& result,
                                       const ToolCallEnvironment& environment, QWidget* parent)
    : QWidget(parent) {
  // Sections are added from top to bottom in the order they are read: header, input, then whatever
  // the result holds. Nothing is kept for later updates, so a result that arrives afterwards needs
  // a new view.
  setObjectName("tool-detail-call");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::none, Metrics::none, Metrics::none, Metrics::small);
  layout->setSpacing(Metrics::medium);

  auto* header = new QHBoxLayout;
  header->setSpacing(Metrics::compact);
  header->addWidget(new QLabel(QString::fromStdString(ToolNameLabels::emoji(message.toolName())), this));
  auto* title = makeToolLabel(QString::fromStdString(ToolNameLabels::inputSummary(message.toolName(), message.toolInputSummary(), true)),
                          AppFont::subheadline().monospaced(), ColorRole::secondaryText, this);
  title->setObjectName("tool-detail-title");
  title->setWordWrap(true);
  // Word wrap alone would let a long summary grow without limit, so the height is held to two
  // lines plus 2 points. With a line spacing of 16 that is 34.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
  header->addWidget(title, 1);
  layout->addLayout(header);

  // Input.
  const auto& toolName = message.toolName();
  const auto& summary = message.toolInputSummary();
  // The input takes one of three forms. A "patch" call that does not parse leaves patch empty and
  // falls through to the plain block, so its raw summary is still shown; an empty or missing
  // summary adds nothing.
  std::optional<PatchInput> patch;
  if (toolName == "patch") patch = PatchInput::parse(message.llmData(), message.toolUseID());
  if (patch) {
    layout->addWidget(new PatchInputView(*patch, environment.diffFontSizeRaw, this, environment.diffRows));
  } else if (toolName == "apply_patch" && summary && !summary->empty()) {
    std::string text = *summary;
    // Searching backwards from position 0 tests for a prefix, so an "input: " further on is left
    // alone. The seven characters go before capping, so "input: *** Begin Patch" starts with the
    // patch marker both in the block and in the full-text sheet.
    if (text.rfind("input: ", 0) == 0) text.erase(0, 7);
    const auto capped = TextLayoutBudget::cap(text, TextLayoutBudget::kMaxLines);
    std::optional<std::string> more;
    // Left empty when the whole patch fits, which tells the block that there is nothing more to
    // show.
    if (capped.hiddenBytes >= 1) more = "\u2026 " + capped.hiddenSummary() + " \u2014 show all";
    // The callback holds its own copy of the uncapped text, while the block is given just the
    // head.
    auto* block = new ToolPatchTextBlock(capped.head, more, [this, text] { openFullText(this, "Patch", text); }, this);
    block->setObjectName("tool-detail-patch-text");
    layout->addWidget(block);
  } else if (summary && !summary->empty()) {
    layout->addWidget(monospacedBlock(*summary, ColorRole::primaryText, "Input", this));
  }

  if (result) {
    // HTML output: the transcript's HTML output view; a card naming it where the host gives none.
    if (const auto iframe = result->outputIframe()) {
      // Either the host has no HTML view to offer or its function may return null; both cases end
      // in the card below.
      QWidget* view = environment.htmlOutput ? environment.htmlOutput(*iframe, this) : nullptr;
      if (!view) {
        auto* card = new RoundedBox(ColorRole::secondaryBackground, 1.0, 8, this);
        card->setObjectName("tool-detail-html-placeholder");
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
        cardLayout->addWidget(makeToolLabel(QString::fromUtf8("\u2728 ") + (!iframe->title || iframe->title->empty()
                                                                                ? tr("HTML output")
                                                                                : QString::fromStdString(*iframe->title)),
                                            AppFont::callout().withWeight(AppFont::Weight::semibold),
                                            ColorRole::primaryText, card));
        view = card;
      }
      layout->addWidget(view);
    }
    // Screenshot.
    if (const auto url = ToolDetailSheet::screenshotURL(environment.drevanURL, result->screenshotPath())) {
      std::optional<QSize> size;
      const auto& w = result->screenshotWidth();
      const auto& h = result->screenshotHeight();
      // Both dimensions must be at least 1 before they count as a size. Otherwise the image widget
      // uses its default placeholder height and shows no spinner.
      if (w && h && *w >= 1 && *h >= 1) size = QSize(static_cast<int>(*w), static_cast<int>(*h));
      layout->addWidget(new InlineImage(*url, size, environment, this));
    }
    // Output.
    if (const auto& text = result->toolResultText(); text && !text->empty()) {
      layout->addWidget(monospacedBlock(*text, ColorRole::secondaryText, "Output", this));
    }
  } else {
    // The note depends on the result being absent, not on a status, so a result that has arrived
    // but is empty shows neither a note nor an output block.
    auto* running = new QWidget(this);
    running->setObjectName("tool-detail-running");
    auto* row = new QHBoxLayout(running);
    row->setContentsMargins(Metrics::noMargins);
    row->setSpacing(Metrics::small);
    row->addWidget(new SymbolLabel("ellipsis.circle", AppFont::footnote(), ColorRole::tertiaryText, running));
    row->addWidget(makeToolLabel(tr("running\u2026"), AppFont::footnote(), ColorRole::tertiaryText, running));
    row->addStretch(1);
    layout->addWidget(running);
  }
  // Takes up spare height so that short content stays packed at the top of the page.
  layout->addStretch(1);
}

// ---- ToolDetailSheet ----

ToolDetailSheet::ToolDetailSheet(std::vector<MessageSnapshot> messages, ToolResultMap toolResults,
                                 const ToolCallEnvironment& environment, QWidget* parent)
    : QDialog(parent), toolResults_(std::move(toolResults)), environment_(environment) {
  // Reads the member toolResults_, because the parameter has already been moved from. The caches
  // pointer is dereferenced without a check, so the environment must carry one.
  calls_ = ToolGroupCall::calls(messages, toolResults_, *environment_.caches);
  content_ = contentFor(calls_);
  setWindowModality(Qt::WindowModal);
  SheetScaffold sheet(this, {.objectName = "tool-detail-sheet",
                             .title = QString(),
                             .header = SheetHeader::toolbar,
                             .bodyMargins = QMargins(0, 0, 0, 0),
                             .bodySpacing = 0,
                             .minimumWidth = 480});
  title_ = sheet.title();
  // The button is created in the title's parent, so that it belongs to the same toolbar widget as
  // the row it is inserted into below.
  back_ = new QPushButton(tr("Back"), title_->parentWidget());
  back_->setObjectName("tool-detail-back");
  back_->setFlat(true);
  connect(back_, &QPushButton::clicked, this, [this] { back(); });
  close_ = sheet.addCancelButton(tr("Close"), "tool-detail-close", false);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the icons of both buttons, so it has to come after both have been created.
  colorIcons();
  sheet.toolbarRow()->insertWidget(1, back_);
  stack_ = new QStackedWidget(this);
  sheet.body()->addWidget(stack_, 1);
  sheet.finish();
  resize(640, 560);
  // With one call its screen is the bottom page and path_ stays empty, so back does nothing and
  // its button stays hidden. In the other case, which includes no calls at all, the list is the
  // bottom page.
  if (content_ == Content::call) {
    stack_->addWidget(makeScreen(&calls_.front()));
  } else {
    // Computed once and kept, since showTop needs it again each time the user returns to the list.
    listTitle_ = QString::fromStdString(ToolGroupCall::summary(calls_));
    list_ = makeList();
    stack_->addWidget(list_);
  }
  showTop();
}

// Each icon is made for one fixed colour, so a change of palette means making both again.
void ToolDetailSheet::colorIcons() {
  const QColor text = palette().color(QPalette::ButtonText);
  back_->setIcon(Icons::icon("chevron.left", text));
  close_->setIcon(Icons::icon("xmark", text));
}

void ToolDetailSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The symbols are drawn in the text colour of the scheme in force, also after a switch while the sheet is open.
  if (event->type() == QEvent::PaletteChange) colorIcons();
}

std::string ToolDetailSheet::screenTitle(const ToolGroupCall& call) {
  return ToolNameLabels::emoji(call.message.toolName()) + " " + call.message.toolName().value_or("tool");
}

// Splits the screenshot path by hand and sets the parts one by one on the agent URL. With an agent
// path of "/base/", the value "/shot/1.png?x=2#y" gives the path "/base/shot/1.png" and the query
// "x=2".
std::optional<QUrl> ToolDetailSheet::screenshotURL(const std::optional<std::string>& drevanURL,
                                                   const std::optional<std::string>& screenshotPath) {
  if (!drevanURL || !screenshotPath) return std::nullopt;
  QUrl url(QString::fromStdString(*drevanURL), QUrl::StrictMode);
  // Text without a scheme or a host could only make a relative address, so it counts as having no
  // screenshot.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  // The screenshot path goes after the agent URL's own path: scheme, host and port stay the agent's whatever the
  // path holds ("@other.host/x" or "//x" stay path text). What follows a "?" is the query (an image read by its
  // path, "/api/message/<id>/download?path=..."); a fragment is dropped.
  QString tail = QString::fromStdString(*screenshotPath);
  QString query;
  // Splits at the first "?", so any later one stays part of the query.
  if (const auto mark = tail.indexOf('?'); mark >= 0) {
    query = tail.mid(mark + 1);
    tail.truncate(mark);
  }
  if (const auto hash = query.indexOf('#'); hash >= 0) query.truncate(hash);
  if (const auto hash = tail.indexOf('#'); hash >= 0) tail.truncate(hash);
  QString path = url.path(QUrl::FullyDecoded);
  // Joins the two paths with exactly one slash: one is dropped when both sides have it and one is
  // added when neither does. An empty agent path with "a.png" becomes "/a.png".
  if (path.endsWith('/') && tail.startsWith('/')) tail.remove(0, 1);
  else if (!path.endsWith('/') && !tail.startsWith('/')) path += '/';
  // The agent's path was read fully decoded because DecodedMode takes a percent sign literally;
  // passing it an encoded path would encode it twice. For the same reason a "%20" in the
  // screenshot path stays those three characters.
  url.setPath(path + tail, QUrl::DecodedMode);
  // This also replaces any query the agent URL had. A null string removes the query altogether,
  // while an empty one would leave a bare "?" at the end.
  url.setQuery(query.isEmpty() ? QString() : query, QUrl::TolerantMode);
  url.setFragment(QString());
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString ToolDetailSheet::title() const { return title_->text(); }

QWidget* ToolDetailSheet::makeList() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("tool-detail-list");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(Metrics::snug, Metrics::snug, Metrics::snug, Metrics::snug);
  layout->setSpacing(Metrics::none);
  for (const auto& call : calls_) {
    auto* row = new ToolCallListRow(call, content);
    // The handler keeps the id and not the call itself; push looks the call up again in calls_.
    const std::string id = call.id();
    connect(row, &QAbstractButton::clicked, this, [this, id] { push(id); });
    layout->addWidget(row);
  }
  // Keeps a short list at the top instead of spreading its rows over the height.
  layout->addStretch(1);
  scroll->setWidget(content);
  return scroll;
}

// A null call gives an empty page with an empty title, which is what push shows for an id it
// cannot find.
QWidget* ToolDetailSheet::makeScreen(const ToolGroupCall* call) {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("tool-detail-screen");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // With the bar always present, the width left for the text does not change when the content
  // grows past the view, for instance when an image loads.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget(scroll);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  if (call) layout->addWidget(new ToolCallDetailView(call->message, call->result, environment_, content));
  scroll->setWidget(content);
  // The title travels with the page, so showTop can restore it without looking up the call.
  scroll->setProperty("screenTitle", call ? QString::fromStdString(screenTitle(*call)) : QString());
  return scroll;
}

void ToolDetailSheet::push(const std::string& callID) {
  // A sheet opened on a single call has no list to return to, so nothing can be pushed over it.
  if (content_ != Content::list) return;
  const ToolGroupCall* found = nullptr;
  for (const auto& call : calls_) {
    if (call.id() == callID) {
      found = &call;
      break;
    }
  }
  // The id is recorded even when no call was found, so the stack holds one page more than path_
  // has ids, and back removes one of each.
  path_.push_back(callID);
  stack_->addWidget(makeScreen(found));
  showTop();
}

void ToolDetailSheet::back() {
  // An empty path means that just the bottom page is left, and that page must stay.
  if (path_.empty()) return;
  path_.pop_back();
  QWidget* top = stack_->widget(stack_->count() - 1);
  // removeWidget takes the page out of the stack without deleting it. deleteLater then frees it
  // from the event loop, after any handler still running inside the page has returned.
  stack_->removeWidget(top);
  top->deleteLater();
  showTop();
}

void ToolDetailSheet::showTop() {
  // The newest page has the highest index. QStackedWidget does not switch to an added page by
  // itself once it has one, so the page is made current here.
  QWidget* top = stack_->widget(stack_->count() - 1);
  stack_->setCurrentWidget(top);
  const bool onList = content_ == Content::list && path_.empty();
  const QString title = onList ? listTitle_ : top->property("screenTitle").toString();
  title_->setText(title);
  setWindowTitle(title);
  back_->setVisible(content_ == Content::list && !path_.empty());
}

// ---- Presentation ----

namespace ToolDetailSheets {

TranscriptSheets::ToolDetailSheetFactory factory(QWidget* container, const ToolCallEnvironment& environment) {
  // The environment is held by reference and copied for each request. A change made to it later
  // shows in the next sheet, not in one that is already open.
  return [&environment, container](const ToolDetailRequest& request, QWidget* parent) -> QDialog* {
    // The sheet lives in the window, outside the screen: it takes the screen's token as it is when the sheet opens.
    ToolCallEnvironment current = environment;
    current.authToken = rowAuthToken(container, environment.authToken);
    return new ToolDetailSheet(request.messages, request.toolResults, std::move(current), parent);
  };
}

void install(QWidget* container, MessageSheetPresenter& presenter, const ToolCallEnvironment& environment) {
  TranscriptSheets::presentToolDetail(container, presenter, factory(container, environment));
}

}  // namespace ToolDetailSheets

}  // namespace orvek

#include "moc_ToolDetailSheet.cpp"
