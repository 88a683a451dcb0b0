/*
 * Shows one viewer tab: a header with title and buttons above a stack that holds a single page.
 * The constructor builds the widgets, puts render() under observation and then starts the model's
 * load. When the model's values or the Markdown text size change, render() sets the header buttons
 * and replaces the page with the one that fits: web page, image, formatted Markdown, plain text, a
 * prompt to open the file elsewhere, a failure note or a busy bar. Large Markdown takes two
 * passes: the first shows the busy bar and prepares the document in the background, the second
 * displays it.
 */
#include "App/Rich/Views/ViewerTabView.h"

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/RemoteImage.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Rich/MarkdownDocumentReader.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/WebHost/WebEngineModule.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/Desktop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QStringDecoder>
#include <QtCore/QThread>
#include <QtGui/QTextDocument>
#include <QtGui/QImageReader>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QToolButton>

#include <QCoroTask>

namespace orvek {

namespace {

QToolButton* headerButton(QWidget* parent, const char* symbol, const char* name, const QString& label,
                          const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  // The button has no visible text, so the label reaches screen readers this way.
  button->setAccessibleName(label);
  button->setToolTip(tip);
  button->setIcon(Icons::icon(symbol));
  button->setAutoRaise(true);
  return button;
}

// Whether the bytes of a downloaded file read as text (UTF-8 without NUL bytes).
std::optional<QString> textOf(const std::string& bytes) {
  // NUL is valid UTF-8, so the decoder alone would let binary data with such bytes through as
  // text. An empty file does count as text.
  if (bytes.find('\0') != std::string::npos) return std::nullopt;
  // Stateless: a sequence cut off at the end is an error, not bytes still to come.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Above this size a Markdown file is laid out as one text document prepared off the main thread, since a widget
// per block would hold the main thread for seconds.
constexpr std::size_t kLargeMarkdownBytes = 256 * 1024;

// The page shown while content is on its way: a busy bar in the middle.
QWidget* busyPage() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  auto* busy = new QProgressBar;
  busy->setObjectName("mac-viewer-loading");
  // Equal minimum and maximum make Qt draw a moving busy indicator instead of a percentage.
  busy->setRange(0, 0);
  busy->setMaximumWidth(160);
  column->addStretch();
  column->addWidget(busy, 0, Qt::AlignCenter);
  column->addStretch();
  return box;
}

}  // namespace

ViewerTabView::ViewerTabView(std::shared_ptr<ViewerTabModel> model, platform::UserDefaults& settings,
                             MarkdownCaches* markdown, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), settings_(settings), markdown_(markdown) {
  setObjectName("mac-viewer-tab");
  confirmOpen = [this](const QString& name) {
    // Cancel is the default button, so pressing Enter does not open the file.
    return QMessageBox::question(this, "Open With Default App",
                                 "“" + name + "” is not a document or an image. Opening it may run it. Open it anyway?",
                                 QMessageBox::Open | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Open;
  };
  openFile = [this](const QUrl& file) { platform::openOrExplain(file, "the file", this); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::roomy, Metrics::compact, Metrics::roomy, Metrics::compact);
  row->setSpacing(Metrics::compact);
  symbol_ = new QLabel(header);
  // Set once: the symbol depends only on the model's content, which is const.
  symbol_->setPixmap(Icons::pixmap(model_->symbol(), 16, palette().color(QPalette::PlaceholderText)));
  title_ = new QLabel(header);
  setAppFont(title_, AppFont::headline());
  // Keeps a title that contains markup from being drawn as rich text; it appears literally.
  title_->setTextFormat(Qt::PlainText);
  title_->setText(fontMetrics().elidedText(QString::fromStdString(model_->title), Qt::ElideMiddle, 600));
  smaller_ = headerButton(header, "textformat.size.smaller", "markdown-document-smaller", "Smaller Text", "Smaller text");
  larger_ = headerButton(header, "textformat.size.larger", "markdown-document-larger", "Larger Text", "Larger text");
  open_ = headerButton(header, "arrow.up.forward.app", "mac-viewer-open", "Open With Default App", "Open in the default app");
  copy_ = headerButton(header, "doc.on.doc", "mac-viewer-copy-html", "Copy HTML", "Copy HTML");
  row->addWidget(symbol_);
  row->addWidget(title_, 1);
  row->addWidget(smaller_);
  row->addWidget(larger_);
  row->addWidget(open_);
  row->addWidget(copy_);
  layout->addWidget(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  layout->addWidget(divider);
  document_ = new QStackedWidget(this);
  document_->setAutoFillBackground(true);
  document_->setBackgroundRole(QPalette::Base);
  layout->addWidget(document_, 1);
  // The reader's "Show all" of a long text opens the whole text in a sheet over the document.
  FullTextSheets::install(document_, sheets_);

  QObject::connect(open_, &QToolButton::clicked, this, [this] { openWithDefaultApp(); });
  QObject::connect(copy_, &QToolButton::clicked, this, [this] {
    // A click handler only needs the present value, hence peek(). The text copied is the stored
    // HTML itself, not what the page renders.
    if (const auto& html = model_->html.peek()) copyToClipboard(*html);
  });
  QObject::connect(smaller_, &QToolButton::clicked, this, [this] {
    // The step lives in the settings, not in this view, so it is written there first and render()
    // then reads it back.
    settings_.set(MarkdownReader::kTextSizeStepKey, MarkdownReader::smaller(markdownStep()));
    render();
  });
  QObject::connect(larger_, &QToolButton::clicked, this, [this] {
    settings_.set(MarkdownReader::kTextSizeStepKey, MarkdownReader::larger(markdownStep()));
    render();
  });

  // Comes after the header and the stack are built, since render() uses the buttons and
  // `document_`.
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
  // The size buttons of any reader change every open reader.
  QPointer<ViewerTabView> self(this);
  // The observer holds a QPointer, not `this`: the posted block may run after the view is gone and
  // then finds it null. Other settings are dropped by key, and views that show no Markdown are not
  // rebuilt.
  stepObserver_ = settings_.addChangeObserver([self](const std::string& key) {
    if (key != MarkdownReader::kTextSizeStepKey) return;
    platform::postToMain([self] {
      if (self && self->model_->showsMarkdownButtons()) self->render();
    });
  });
  // The coroutine holds its own reference to the model and none to the view, so the model stays
  // valid until the load has ended, even if the tab closes in the middle of it.
  loading_ = platform::TaskHandle<>::start([owned = model_](platform::CancellationToken token) -> QCoro::Task<> {
    co_await owned->load(token);
  });
}

// The settings outlive the view, so the observer is taken off first. The stack is deleted by hand
// because child widgets would otherwise go in the QWidget destructor, which runs after members
// such as `sheets_` and `largeDocument_` have been destroyed.
ViewerTabView::~ViewerTabView() {
  settings_.removeChangeObserver(stepObserver_);
  loading_.cancel();
  // The document and the sheet presenting installed on it go before the presenter they watch.
  delete document_;
  document_ = nullptr;
}

// Serves both the header button and the button on the page without a preview. It does nothing
// until a file has been downloaded. Names outside the known document and image types need a yes
// from confirmOpen, and an unset confirmOpen counts as a no.
void ViewerTabView::openWithDefaultApp() {
  const auto& file = model_->localFile.peek();
  if (!file) return;
  const QString name = QString::fromStdString(file->filename().string());
  if (model_->needsConfirmationToOpen() && !(confirmOpen && confirmOpen(name))) return;
  // fromLocalFile escapes characters such as "#" and "%", which would otherwise change the meaning
  // of the URL.
  if (openFile) openFile(QUrl::fromLocalFile(QString::fromStdString(file->string())));
}

std::int64_t ViewerTabView::markdownStep() const { return MarkdownReader::storedStep(settings_); }

// Builds the page anew on each call, so state held by the old widgets, such as the scroll
// position, is not kept. The order of the branches matters: loaded content comes before `failed`,
// so a reload that fails leaves the earlier content on screen.
void ViewerTabView::render() {
  // All three values are read before the branches, with get() and not peek(), so that each is
  // observed whichever page ends up shown.
  const auto& html = model_->html.get();
  const auto& file = model_->localFile.get();
  const bool failed = model_->failed.get();
  const bool markdown = model_->showsMarkdownButtons();
  smaller_->setVisible(markdown);
  larger_->setVisible(markdown);
  const std::int64_t step = markdownStep();
  smaller_->setEnabled(MarkdownReader::canMakeSmaller(step));
  larger_->setEnabled(MarkdownReader::canMakeLarger(step));
  open_->setVisible(file.has_value());
  copy_->setVisible(html.has_value());

  // Removal shifts the remaining pages down, so index 0 is right each time. removeWidget does not
  // delete the page; deleteLater does so once control is back in the event loop, after any event
  // the page is still handling.
  while (document_->count() > 0) {
    QWidget* old = document_->widget(0);
    document_->removeWidget(old);
    old->deleteLater();
  }
  QWidget* shown = nullptr;
  if (html && model_->content.asHtml()) {
    // The stored page in the web view that shows HTML output in the transcript, with its safety settings: a
    // profile of its own that keeps nothing, no network, and clicked web links handed to the browser.
    std::string error;
    // The web engine is optional here: when it cannot be had, a view made from the error text
    // takes the page's place.
    if (const WebEngineModule* web = webEngineModule(&error)) {
      shown = web->makeIframeWebView(*html, [](double) {}, [this](const QUrl& url) {
        platform::openOrExplain(url, "the link", this);
      }, nullptr);
    } else {
      shown = webEngineUnavailableView(error, nullptr);
    }
    shown->setObjectName("mac-viewer-html");
  } else if (file && model_->content.asRemoteFile()) {
    const auto bytes = ViewerFiles::readPrivateFile(*file).value_or("");
    const auto& name = model_->content.asRemoteFile()->name;
    // Stays null when the name is not an image's or the data cannot be decoded. The file then goes
    // on to the text tests below, so a "photo.png" that really holds text is shown as text.
    QImage image;
    if (ViewerFiles::isImageName(name)) {
      // Through the app's image decoding, which also reads HEIC photos.
      if (auto decoded = decodeImageData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())))) {
        image = std::move(decoded->image);
      }
    }
    if (!image.isNull()) {
      auto* label = new QLabel;
      label->setObjectName("mac-viewer-image");
      label->setAlignment(Qt::AlignCenter);
      label->setPixmap(QPixmap::fromImage(image));
      auto* scroll = new QScrollArea;
      scroll->setWidget(label);
      // The label fills the viewport, which centres a small picture; one larger than the viewport
      // keeps its size and scrolls.
      scroll->setWidgetResizable(true);
      shown = scroll;
    } else if (auto text = textOf(bytes); text && markdown && bytes.size() > kLargeMarkdownBytes) {
      const std::string key = file->string();
      // The document is prepared once per file path and then reused, so a change of text size only
      // sets another font and does not parse the Markdown again. The limit is 262,144 bytes: a
      // file of 300,000 bytes comes this way, one of exactly 262,144 does not.
      if (largeDocument_ && largeKey_ == key) {
        QFont font = AppFont::points(MarkdownReader::bodyPointSize(step, 1.0, 1.0)).font(appTextScale(this));
        // Setting the font lays out the whole document again, so it is skipped when nothing
        // changed.
        if (largeDocument_->defaultFont() != font) largeDocument_->setDefaultFont(font);
        auto* browser = new QTextBrowser;
        browser->setObjectName("markdown-document");
        // Keeps the browser from loading a clicked link into itself; anchorClicked is still
        // emitted and decides what happens.
        browser->setOpenLinks(false);
        browser->setFrameShape(QFrame::NoFrame);
        // The browser does not take ownership, so the document outlives it and can go into the
        // browser that the next render() makes.
        browser->setDocument(largeDocument_.get());
        QObject::connect(browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
          (void)MarkdownReader::handleLink(url, [this](const QUrl& link) {
            platform::openOrExplain(link, "the link", this);
          });
        });
        shown = browser;
      } else {
        shown = busyPage();
        // render() may run again during the preparation, for instance after a press on a size
        // button; the flag keeps that from starting a second one.
        if (!preparingLarge_) {
          preparingLarge_ = true;
          // Fetched here for the worker, which must hand the finished document over to this
          // thread.
          QThread* main = QCoreApplication::instance()->thread();
          tasks_.start([this, key, markdownText = *text, main]() -> QCoro::Task<> {
            auto prepare = [markdownText, main]() {
              auto document = std::make_shared<QTextDocument>();
              document->setDocumentMargin(20);
              document->setMarkdown(MarkdownReader::renderTaskListMarkers(markdownText),
                                    QTextDocument::MarkdownDialectGitHub);
              // A QObject can only be moved by the thread it lives in, so this has to be the
              // worker's last step. Without it the main thread would use a document that belongs
              // to another thread.
              document->moveToThread(main);
              return document;
            };
            std::shared_ptr<QTextDocument> prepared =
                co_await tasks_.guard(ViewerFiles::fileExecutor().run(std::move(prepare)));
            // Document, key and flag are all set before render() is called: it shows the document
            // only if the key matches, and could not start preparing another file while the flag
            // is still set.
            largeDocument_ = std::move(prepared);
            largeKey_ = key;
            preparingLarge_ = false;
            render();
          });
        }
      }
    } else if (auto text = textOf(bytes); text && markdown && markdown_) {
      // Formatted through the transcript's Markdown view, whose parse comes from the shared caches (drawn plain
      // until the background parse lands); the reader's size step scales its body and headings.
      // Task-list items show check boxes; the body is 14 points times the step's factor, at the app text scale.
      const double scale = MarkdownReader::stepFactor(step);
      auto* reader = new FormattedTextView(MarkdownReader::renderTaskListMarkers(*text).toStdString(), std::nullopt,
                                           AppFont::points(MarkdownReader::bodyPointSize(step, 1.0, 1.0)),
                                           *markdown_);
      reader->setTypeScale(scale);
      auto* page = new QWidget;
      page->setObjectName("mac-viewer-markdown-page");
      auto* column = new QVBoxLayout(page);
      column->setContentsMargins(24, 18, 24, 18);
      column->addWidget(reader);
      // Takes up the spare height, so a short document stays at the top.
      column->addStretch();
      auto* scroll = new QScrollArea;
      scroll->setObjectName("markdown-document");
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      // The page is resized to the width of the viewport, and text wraps to it.
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setWidget(page);
      // Web and mail links open outside; the app's own commit links mean nothing in a document.
      QObject::connect(reader, &FormattedTextView::linkActivated, this, [this](const QString& url) {
        (void)MarkdownReader::handleLink(QUrl(url),
                                         [this](const QUrl& link) { platform::openOrExplain(link, "the link", this); });
      });
      shown = scroll;
    } else if (text) {
      auto* view = new QPlainTextEdit;
      view->setObjectName("mac-viewer-text");
      view->setReadOnly(true);
      // Takes the text literally, so tags in it show as characters. Besides ordinary text files,
      // smaller Markdown files end here when the view was given no caches.
      view->setPlainText(*text);
      shown = view;
    } else {
      // Reached when no image could be decoded and the bytes contain NUL or are not UTF-8, as with
      // many PDF files.
      auto* box = new QWidget;
      auto* column = new QVBoxLayout(box);
      column->addStretch();
      auto* note = new QLabel("No preview for this file.");
      note->setAlignment(Qt::AlignCenter);
      auto* button = new QPushButton("Open With Default App");
      button->setObjectName("mac-viewer-open-default");
      // Goes through the same method as the header button, so the question for unknown types is
      // asked here too.
      QObject::connect(button, &QPushButton::clicked, this, [this] { openWithDefaultApp(); });
      column->addWidget(note);
      column->addWidget(button, 0, Qt::AlignCenter);
      column->addStretch();
      shown = box;
    }
  } else if (failed) {
    // Shown only when there is neither HTML nor a file, for example after a first download that
    // was answered with 404.
    auto* box = new QWidget;
    box->setObjectName("mac-viewer-failed");
    auto* column = new QVBoxLayout(box);
    column->addStretch();
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap("exclamationmark.triangle", 32, palette().color(QPalette::PlaceholderText)));
    icon->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel("Couldn't Load");
    setAppFont(heading, AppFont::title3());
    heading->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel("This content is no longer available.");
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(detail);
    column->addStretch();
    shown = box;
  } else {
    // Nothing has arrived and nothing has failed yet, which is also the state before the load
    // begins.
    shown = busyPage();
  }
  // The stack was emptied above, and a page added to an empty stack becomes the current one
  // without further calls.
  document_->addWidget(shown);
}

}  // namespace orvek
