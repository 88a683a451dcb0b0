/*
 * Compares two texts held in memory and shows the result as one of three stacked pages: a loading
 * label, a message or the row list. start() checks the texts at once, computes the diff on the
 * global thread pool and queues the result back to a callback bound to diffing_. That callback
 * builds body_, and showRows() hands its rows to list_, coming back through afterRowsChange while
 * rows are missing or still being coloured. Because diffing_ marks which run is the present one,
 * start() replaces it before anything else.
 */
#include "App/DiffViewer/TolverDiffSnapshotView.h"

#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace orvek {

TolverDiffSnapshotView::TolverDiffSnapshotView(std::string path, std::string oldText, std::string newText,
                                               double fontSizeRaw, QWidget* parent, std::shared_ptr<RowCache> rowCache)
    : QWidget(parent), path_(std::move(path)), old_(std::move(oldText)), new_(std::move(newText)),
      rowCache_(std::move(rowCache)),
      fontSize_(DiffFontSize::effective(fontSizeRaw) * appTextScale(parent)) {
  setObjectName("tolver-diff-snapshot");
  stack_ = new QStackedLayout(this);
  loading_ = new QLabel(tr("Loading diff…"), this);
  loading_->setObjectName("tolver-diff-snapshot-loading");
  loading_->setAlignment(Qt::AlignCenter);
  loading_->setMinimumHeight(60);
  setTextRole(loading_, ColorRole::secondaryText);
  message_ = new QLabel(this);
  message_->setObjectName("tolver-diff-snapshot-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setMinimumHeight(60);
  setTextRole(message_, ColorRole::secondaryText);
  list_ = new DiffRowList(this);
  list_->setFontSize(fontSize_);
  // As tall as its rows: the view scrolls with whatever holds it.
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Zero until the list reports its content height; a reported height of 300 then fixes the list
  // at 302.
  list_->setFixedHeight(0);
  connect(list_, &DiffRowList::contentHeightChanged, this, [this](int height) { list_->setFixedHeight(height + 2); });
  stack_->addWidget(loading_);
  stack_->addWidget(message_);
  stack_->addWidget(list_);
  start();
}

// The scope ends before the labels, list and body go, because the bound callback writes to all of
// them.
TolverDiffSnapshotView::~TolverDiffSnapshotView() { diffing_.reset(); }

// Reads the appearance from the text colour: primary text with a lightness above 0.5 is light
// text, so the background is dark.
bool TolverDiffSnapshotView::isDark() const { return color(ColorRole::primaryText, this).lightnessF() > 0.5; }

QString TolverDiffSnapshotView::skipText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

bool TolverDiffSnapshotView::hasRows() const { return stack_->currentWidget() == list_; }

void TolverDiffSnapshotView::setTexts(std::string oldText, std::string newText) {
  old_ = std::move(oldText);
  new_ = std::move(newText);
  start();
}

// keepShownRows matters only while the list is the current page; from the loading or message page
// the run goes as for new texts.
void TolverDiffSnapshotView::start(bool keepShownRows) {
  // A diff still being made for earlier texts is of no use any more.
  diffing_ = std::make_unique<platform::TaskScope>();
  // The other appearance's colours keep the present rows on screen until the new ones replace them.
  if (!keepShownRows || !hasRows()) body_.reset();
  // Too large, binary or with a line too long to draw: say why instead of diffing.
  if (const auto reason = DiffSkipReason::check(old_, new_)) {
    QString text = QString::fromStdString(reason->message());
    if (const auto detail = reason->detail()) text += "\n" + QString::fromStdString(*detail);
    message_->setText(text);
    stack_->setCurrentWidget(message_);
    return;
  }
  if (!keepShownRows || !hasRows()) stack_->setCurrentWidget(loading_);
  // Taken only while the texts are the same and the view is there.
  auto show = diffing_->bind([this](std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta) {
    DiffBodyInputs inputs;
    inputs.meta = std::move(meta);
    inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
    inputs.theme = TolverDiffsHighlight::sharedTheme(isDark() ? "github-dark" : "github-light");
    inputs.dark = isDark();
    inputs.entryID = "snapshot:" + path_;
    inputs.rowCache = rowCache_;
    inputs.expandUnchanged = true;
    inputs.layout = TolverDiffLayout::unified;
    if (!inputs.theme) {
      message_->setText(tr("Diff theme failed to load."));
      setTextRole(message_, ColorRole::error);
      stack_->setCurrentWidget(message_);
      return;
    }
    body_ = std::make_unique<DiffBodyModel>(std::move(inputs));
    body_->evaluate();
    showRows();
  });
  // An empty path still needs a name for the metadata; the entry id and the list content keep the
  // empty path.
  const std::string name = path_.empty() ? std::string("patch") : path_;
  // The task carries its own copies of the texts, so setTexts() may replace the members while the
  // pool thread is still reading.
  QThreadPool::globalInstance()->start([show = std::move(show), name, oldText = old_, newText = new_] {
    auto meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(makeFileDiffMetadata(name, oldText, newText));
    // Queued to the application object, so the callback runs on its thread, where the widgets and
    // body_ may be touched.
    QMetaObject::invokeMethod(qApp, [show, meta]() mutable { show(meta); }, Qt::QueuedConnection);
  });
}

void TolverDiffSnapshotView::showRows() {
  if (!body_) return;
  if (!body_->rows()) {
    // Follow the body until its rows arrive.
    afterRowsChange(*body_, this, [this] { showRows(); });
    return;
  }
  DiffRowListContent content;
  content.rows = body_->rows();
  content.entryID = body_->inputs().entryID;
  content.path = path_;
  content.layout = TolverDiffLayout::unified;
  content.key = body_->key();  // rows of the same key replace the shown ones in place
  list_->setContent(std::move(content));
  stack_->setCurrentWidget(list_);
  // Rows can arrive before their colours. They are shown as they are and this method runs again
  // later, so rowsShown may be emitted more than once for one pair of texts.
  if (body_->isHighlighting()) afterRowsChange(*body_, this, [this] { showRows(); });
  Q_EMIT rowsShown();
}

void TolverDiffSnapshotView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A palette change that stays light or stays dark costs nothing. Without a body there is nothing
  // coloured to redo, and a diff still on its way reads isDark() when it lands.
  if (event->type() == QEvent::PaletteChange && body_ && body_->inputs().dark != isDark()) start(/*keepShownRows=*/true);
}

void warmUpDiffHighlighting() {
  QThreadPool::globalInstance()->start([] { TolverDiffsHighlight::warmUpHighlighterResources(); });
}

}  // namespace orvek

#include "moc_TolverDiffSnapshotView.cpp"
