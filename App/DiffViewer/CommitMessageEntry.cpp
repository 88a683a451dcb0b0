/*
 * Builds the widget that shows one commit message as a diff and keeps it in step with the colour
 * scheme. The constructor lays out the header, a placeholder and a hidden row list, then starts
 * the first load. A load makes the diff on a pool thread, hops back to the main thread to create
 * the row model, and ends in `showRows`, which fills the list or waits for rows. A change of
 * scheme runs the same path again. Drafts and comment callbacks may be set before rows exist,
 * since `showRows` applies both.
 */
#include "App/DiffViewer/CommitMessageEntry.h"

#include <QtGui/QPainterPath>

#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace orvek {

// The two lines stop at the circle's edge, so nothing is stroked through it. In a 20 × 10
// rectangle at the origin the radius is 3.5: lines run from x 0 to 6.5 and from 13.5 to 20, at y
// 5.
QPainterPath commitMarkPath(const QRectF& rect) {
  const double r = 0.35 * std::min(rect.width(), rect.height());
  const QPointF c = rect.center();
  QPainterPath path;
  path.moveTo(rect.left(), c.y());
  path.lineTo(c.x() - r, c.y());
  path.moveTo(c.x() + r, c.y());
  path.lineTo(rect.right(), c.y());
  path.addEllipse(c, r, r);
  return path;
}

std::string commitMessageText(const GitCommitMessage& message) {
  std::string text = message.subject;
  if (!message.body.empty()) text += "\n\n" + message.body;
  return text + "\n";
}

// `entryID_` must read the hash from `message_`, because the parameter has been moved from by
// then. This relies on `message_` being declared before `entryID_`.
CommitMessageEntry::CommitMessageEntry(GitCommitMessage message, double fontSize, QWidget* parent,
                                       std::shared_ptr<RowCache> rowCache)
    : QWidget(parent), message_(std::move(message)), entryID_("commit-message:" + message_.hash),
      rowCache_(std::move(rowCache)) {
  setObjectName("tolver-diff-commit-message");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  auto* header = new QWidget(this);
  header->setObjectName("tolver-diff-commit-header");
  // One line high whatever room the entry is given: extra height goes under the message, never into the header.
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
  row->setSpacing(Metrics::compact);
  auto* glyph = new QLabel(header);
  glyph->setObjectName("tolver-diff-commit-glyph");
  glyph->setPixmap(Icons::pixmap("text.alignleft", 14, color(ColorRole::tintPurple, false)));
  row->addWidget(glyph);
  row->addSpacing(6);
  auto* hash = new QLabel(QString::fromStdString(message_.hash.substr(0, 8)), header);
  hash->setObjectName("tolver-diff-commit-hash");
  // Plain text keeps markup-like characters literal; the subject label needs this most, as its
  // text is free-form.
  hash->setTextFormat(Qt::PlainText);
  QFont mono = hash->font();
  mono.setFamily(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(fontSize);
  hash->setFont(mono);
  setTextRole(hash, ColorRole::secondaryText);
  row->addWidget(hash);
  if (message_.isHead) {
    auto* badge = new QLabel(QStringLiteral("HEAD"), header);
    badge->setObjectName("tolver-diff-commit-head");
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 3px; padding: 1px 5px;"
                                        "font-weight: 600;").arg(cssColor(color(ColorRole::onTint, false)), cssColor(color(ColorRole::tintOrange, false))));
    row->addWidget(badge, 0, Qt::AlignVCenter);
  }
  auto* subject = new QLabel(QString::fromStdString(message_.subject), header);
  subject->setTextFormat(Qt::PlainText);
  row->addWidget(subject, 1);
  column->addWidget(header);
  loading_ = new QLabel(tr("Loading message…"), this);
  loading_->setAlignment(Qt::AlignCenter);
  loading_->setMinimumHeight(60);
  setTextRole(loading_, ColorRole::secondaryText);
  column->addWidget(loading_);
  list_ = new DiffRowList(this);
  list_->setFontSize(fontSize);
  list_->hide();
  // Every line shows: the list is as tall as its rows, notes and open editor.
  connect(list_, &DiffRowList::contentHeightChanged, this, [this](int height) { list_->setFixedHeight(height + 2); });
  column->addWidget(list_);
  column->addStretch(1);

  // The result arrives through the event queue, so a caller can still connect to `rowsShown` and
  // set callbacks after construction.
  start();
}

void CommitMessageEntry::start() {
  // Only the newest start's rows are shown, and none once the entry went.
  diffing_ = std::make_unique<platform::TaskScope>();
  // Light text implies a dark background: lightness 0.9 picks the dark theme, 0.1 the light one.
  const bool dark = color(ColorRole::primaryText, this).lightnessF() > 0.5;
  dark_ = dark;
  auto show = diffing_->bind([this, dark](std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta) {
    DiffBodyInputs inputs;
    inputs.meta = std::move(meta);
    inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
    inputs.theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
    inputs.dark = dark;
    inputs.entryID = entryID_;
    inputs.rowCache = rowCache_;
    inputs.expandUnchanged = true;
    inputs.layout = TolverDiffLayout::unified;
    if (!inputs.theme) return;  // the placeholder stays
    body_ = std::make_unique<DiffBodyModel>(std::move(inputs));
    body_->evaluate();
    // Rows found in the cache are there already after `evaluate`; otherwise this call only
    // registers to be told of them.
    showRows();
  });
  // The worker gets its own copy of the text and posts to the application object, so it never
  // touches the entry, which may be gone by then.
  QThreadPool::globalInstance()->start([show = std::move(show), text = commitMessageText(message_)] {
    auto meta = std::make_shared<const TolverDiffs::FileDiffMetadata>(makeFileDiffMetadata("COMMIT_EDITMSG", "", text));
    QMetaObject::invokeMethod(qApp, [show, meta]() mutable { show(meta); }, Qt::QueuedConnection);
  });
}

void CommitMessageEntry::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A palette change within the same scheme keeps the current rows.
  if (event->type() == QEvent::PaletteChange && dark_ != (color(ColorRole::primaryText, this).lightnessF() > 0.5)) start();
}

void CommitMessageEntry::setDraftComments(std::vector<DiffDraftComment> comments) {
  drafts_ = std::move(comments);
  if (list_->content().rows) {
    auto content = list_->content();
    content.draftsByRow = draftCommentsByRow(drafts_, *content.rows);
    list_->setContent(std::move(content));
  }
}

// Ends the scope before any member is destroyed, so a late diff finds no callback to run.
CommitMessageEntry::~CommitMessageEntry() { diffing_.reset(); }

bool CommitMessageEntry::hasRows() const { return list_->isVisibleTo(this) && list_->content().rows; }

// The list's callbacks forward to the members at call time, so swapping one function for another
// needs no new call, but going between set and unset does.
void CommitMessageEntry::commentActionsChanged() {
  // The rows offer a comment only when the entry has somewhere to send it.
  list_->onAddComment = nullptr;
  list_->onComment = nullptr;
  if (onAddComment) {
    list_->onAddComment = [this](const DiffCommentTarget& target, const std::string& text) {
      return onAddComment ? onAddComment(target, text) : false;
    };
  }
  if (onComment) {
    list_->onComment = [this](const DiffCommentTarget& target) {
      if (onComment) onComment(target);
    };
  }
  list_->viewport()->update();
}

void CommitMessageEntry::showRows() {
  if (!body_) return;
  if (!body_->rows()) {
    // The notice fires for one change only, so each pass that still expects rows registers again.
    afterRowsChange(*body_, this, [this] { showRows(); });
    return;
  }
  DiffRowListContent content;
  content.rows = body_->rows();
  content.entryID = entryID_;
  content.path = "COMMIT_EDITMSG";
  content.layout = TolverDiffLayout::unified;
  content.draftsByRow = draftCommentsByRow(drafts_, *content.rows);
  // Holds its own copy of the message, so making a target does not reach back into the entry.
  content.commentTarget = [message = message_](const std::optional<DiffLineRange>& lines, const std::string& snippet,
                                               const std::optional<std::string>&) {
    return DiffCommentTarget::commit(message, lines, snippet);
  };
  list_->setContent(std::move(content));
  commentActionsChanged();
  // Uses the same 2 extra pixels as the `contentHeightChanged` handler; the two must agree.
  list_->setFixedHeight(list_->contentHeight() + 2);
  loading_->hide();
  list_->show();
  if (body_->isHighlighting()) afterRowsChange(*body_, this, [this] { showRows(); });
  // Can be emitted several times per entry: for plain rows, for their highlighted successors, and
  // after a scheme change.
  Q_EMIT rowsShown();
}

}  // namespace orvek

#include "moc_CommitMessageEntry.cpp"
