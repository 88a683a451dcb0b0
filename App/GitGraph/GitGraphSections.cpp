/*
 * Builds the widgets that show one commit in detail: the section opened under its row and the
 * content of the detail sheet. Both are snapshots: a builder reads the model or the given fields
 * once, lays out labels and buttons, and leaves later changes to the view, which builds anew.
 * inlineSectionSignature condenses the state the section was built from into a string, so the view
 * can tell when a new one is due. Clicks go back to the model or to callbacks, and the resulting
 * model change leads to the next build. The inline diff is the exception, as it keeps its own row
 * model and grows when its rows arrive.
 */
#include "App/GitGraph/GitGraphSections.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/GitGraph/GitGraphBadges.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "TolverDiffsHighlight/Theme.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// The typographic minus sign rather than the ASCII hyphen, shared by the per-file counts and both
// summaries so that deletions look alike in each.
const QString kMinus = QStringLiteral("\u2212");

// The format is set before the text, so a commit message or path containing markup is shown
// literally instead of being detected as rich text. A null name leaves the object name unset.
QLabel* plainLabel(const QString& text, const AppFont& font, QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  setAppFont(label, font);
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Width is in pixels of the given font. Text that already fits comes back unchanged; otherwise the
// mode decides which part gives way to the ellipsis.
QString elidedPath(const QString& path, const QFont& font, int width, Qt::TextElideMode mode) {
  return QFontMetrics(font).elidedText(path, mode, width);
}

// A path label that keeps the file name visible: it elides at `mode` to its width.
class PathLabel : public QLabel {
 public:
  // The Ignored horizontal policy lets a layout make the label narrower than its text, which a
  // normal label would resist. The tooltip keeps the full path readable once the text is
  // shortened.
  PathLabel(QString path, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), path_(std::move(path)), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(path_));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(path_);
  }
  // A small minimum width keeps one long path from setting the minimum width of the whole row and
  // pushing the counts out of view.
  QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
  // Measured from path_ and not from the displayed text: after eliding, the base hint would
  // describe the shortened text, and the label would ask for less room than the path needs.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(path_) + 2, QLabel::sizeHint().height()}; }

 protected:
  // Starts again from path_ on each resize, so a label that gets wider regains the characters it
  // lost. Eliding the current text() instead could only shorten it further.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(elidedPath(path_, font(), width(), mode_));
  }

 private:
  QString path_;
  Qt::TextElideMode mode_;
};

// A binary file gets the single word "bin" and no numbers. Otherwise a zero count adds no label at
// all: 12 additions and 0 deletions give just "+12", and a text file with 0 and 0 adds nothing to
// the row.
void addCounts(QHBoxLayout* row, QWidget* parent, bool binary, std::int64_t additions, std::int64_t deletions) {
  if (binary) {
    auto* bin = plainLabel(QObject::tr("bin"), AppFont::caption2(), parent, "file-binary");
    setTextRole(bin, ColorRole::secondaryText);
    row->addWidget(bin);
    return;
  }
  if (additions >= 1) {
    auto* plus = plainLabel(QStringLiteral("+%1").arg(additions), AppFont::caption2().monospacedDigits(), parent,
                            "file-additions");
    setTextRole(plus, ColorRole::success);
    row->addWidget(plus);
  }
  if (deletions >= 1) {
    auto* minus = plainLabel(kMinus + QString::number(deletions), AppFont::caption2().monospacedDigits(), parent,
                             "file-deletions");
    setTextRole(minus, ColorRole::error);
    row->addWidget(minus);
  }
}

// The application palette decides: a section rebuilt during a palette change is made before its parents see it.
bool isDarkPalette() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

// One loaded file diff: the viewer's unified rows, all of them in place (the list scrolls, not the diff).
class InlineDiffBody : public QWidget {
 public:
  // Starts the row model and then observes it: the callback sizes the list for the rows known so
  // far and runs again when the rows' generation changes. The entry ID and metadata are moved into
  // the model's inputs, so later code reads them back from there.
  InlineDiffBody(std::shared_ptr<const TolverDiffs::FileDiffMetadata> meta, std::string entryID, QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("inline-diff-body"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Metrics::noMargins);
    DiffBodyInputs inputs;
    inputs.meta = std::move(meta);
    inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
    // Light or dark is settled once, here. A palette change therefore needs a new body, which the
    // view brings about by discarding the signature of the current section.
    inputs.dark = isDarkPalette();
    inputs.theme = TolverDiffsHighlight::sharedTheme(inputs.dark ? "github-dark" : "github-light");
    inputs.entryID = std::move(entryID);
    inputs.layout = TolverDiffLayout::unified;
    // Without a theme the body is just this message. The early return leaves list_ and body_ null,
    // which holds because the observer that dereferences them is registered further down.
    if (!inputs.theme) {
      auto* failed = plainLabel(tr("Diff theme failed to load."), AppFont::caption(), this, "inline-theme-failed");
      setTextRole(failed, ColorRole::error);
      failed->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
      layout->addWidget(failed);
      return;
    }
    list_ = new DiffRowList(this);
    // The list is made as tall as its content below, so the commit list does the vertical
    // scrolling and a scroll bar here would only take space.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list_);
    body_ = std::make_unique<DiffBodyModel>(std::move(inputs));
    body_->evaluate();
    platform::observeRendering(this, [this] {
      (void)body_->rowsGeneration.get();
      // 12 points at the window's text scale.
      list_->setFontSize(12 * appTextScale(this));
      // Until rows exist the list holds a height of two text lines, so the file row does not
      // collapse to nothing and then jump open.
      if (!body_->rows()) {
        list_->setFixedHeight(list_->lineHeight() * 2);
        return;
      }
      DiffRowListContent content;
      content.rows = body_->rows();
      // The local inputs object was moved into the model, so the ID and the path have to come from
      // the model's copy.
      content.entryID = body_->inputs().entryID;
      content.path = body_->inputs().meta->name;
      content.layout = TolverDiffLayout::unified;
      list_->setContent(std::move(content));
      // The frame is drawn inside the widget on both edges, so its width counts twice, plus 2
      // pixels of slack. With 300 pixels of content and a frame of 1 this gives 304.
      list_->setFixedHeight(list_->contentHeight() + 2 * list_->frameWidth() + 2);
      // The rows can arrive long after the section was laid out. Resizing the parent file row
      // makes it take up the new height.
      if (parentWidget()) parentWidget()->adjustSize();
    });
  }

 private:
  // Owned by Qt through the parent. Null, like body_, when the theme failed to load.
  DiffRowList* list_ = nullptr;
  std::unique_ptr<DiffBodyModel> body_;
};

// One wrapped line of text in place of a diff or a file list. Wrapping makes its height depend on
// its width, which the list takes into account when it measures the section.
QWidget* messageRow(const QString& text, QWidget* parent, const char* name, ColorRole role = ColorRole::secondaryText) {
  auto* label = plainLabel(text, AppFont::caption(), parent, name);
  label->setWordWrap(true);
  setTextRole(label, role);
  label->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
  return label;
}

// The caller chooses the vertical padding, because the same row stands in for a whole section, for
// one file, and for the message in the detail sheet.
QWidget* spinnerRow(const QString& text, QWidget* parent, const char* name, int vpad) {
  auto* row = new QWidget(parent);
  row->setObjectName(QString::fromLatin1(name));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(14, vpad, 14, vpad);
  auto* bar = new QProgressBar(row);
  // Equal minimum and maximum put a Qt progress bar into its busy state, as there is no measurable
  // progress to show.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 6);
  h->addWidget(bar);
  auto* label = plainLabel(text, AppFont::caption(), row);
  setTextRole(label, ColorRole::secondaryText);
  h->addWidget(label);
  h->addStretch(1);
  return row;
}

}  // namespace

// Totals of zero are left out rather than shown as "+0". One file with 5 insertions and no
// deletions gives "1 file  +5"; an empty file list gives "0 files".
QString inlineSummaryText(const GitCommitDetail& detail) {
  const auto n = detail.files.size();
  QString text = QStringLiteral("%1 file%2").arg(n).arg(n == 1 ? "" : "s");
  if (detail.insTotal >= 1) text += QStringLiteral("  +%1").arg(detail.insTotal);
  if (detail.delTotal >= 1) text += QStringLiteral("  ") + kMinus + QString::number(detail.delTotal);
  return text;
}

// The timestamp counts seconds since the Unix epoch. Date and time are formatted separately
// because only the time pattern is altered.
QString commitDateText(std::int64_t timestamp) {
  const QLocale locale = QLocale::system();
  const QDateTime at = QDateTime::fromSecsSinceEpoch(timestamp).toLocalTime();
  // The locale's short time without its seconds.
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // Drops the seconds together with the separator before them, leaving the rest of the locale's
  // pattern alone: "HH:mm:ss" becomes "HH:mm", "h:mm:ss AP" becomes "h:mm AP". The dot covers
  // locales that write "HH.mm.ss", and a pattern without seconds is unchanged.
  time.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
  return locale.toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(at.time(), time);
}

// Works like inlineSummaryText but in sentence form, with the separator kept between the file
// count and the totals. Two files with 0 insertions and 7 deletions give "2 files changed — −7".
QString detailSummaryText(const GitCommitDetail& detail) {
  const auto n = detail.files.size();
  QString text = QStringLiteral("%1 file%2 changed \u2014 ").arg(n).arg(n == 1 ? "" : "s");
  if (detail.insTotal >= 1) text += QStringLiteral("+%1 ").arg(detail.insTotal);
  if (detail.delTotal >= 1) text += kMinus + QString::number(detail.delTotal);
  return text;
}

// Joins the open hash, the size flag, the file count and, per file, its content kind, collapsed
// state and selection. An open commit "ab12" with one expanded, unselected file that has no
// content yet gives "ab12|1|-1o". State that newly affects the section's widgets must be added
// here, or the view will keep showing the old section.
std::string inlineSectionSignature(const GitGraphModel& model) {
  std::string s = model.expandedHash().value_or("-");
  s += model.expandedTooBig() ? "|big" : "|";
  if (model.expandedFiles()) {
    s += std::to_string(model.expandedFiles()->size());
    for (const auto& file : *model.expandedFiles()) {
      // The hash is dereferenced without a test, so a file list may be present only while a commit
      // is expanded.
      const std::string key = inlineFileKey(*model.expandedHash(), file.path);
      auto it = model.expandedFileContents().find(file.path);
      // A file with no content entry is written as -1, which keeps it distinct from the kinds that
      // an entry can have, so the arrival of its first state changes the signature.
      s += "|" + std::to_string(it == model.expandedFileContents().end() ? -1 : static_cast<int>(it->second.kind));
      s += model.isFileCollapsed(key) ? "c" : "o";
      s += model.selected() == key ? "s" : "";
    }
  } else {
    s += "none";
  }
  return s;
}

// Leaves early for three states, in this order: files not loaded, diff too big, no files.
// Otherwise it adds the header, the file rows and the actions. Handlers copy the commit, hash and
// path they need, but keep a plain pointer to the model, so the model must outlive the section.
// Using the section or a row as connection context ends the handlers with the widget.
QWidget* makeInlineSection(GitGraphModel& model, const GitGraphCommit& commit, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(QStringLiteral("git-graph-inline"));
  // The section lies on top of the viewport on which the list paints its rows, so it fills its own
  // background to cover them.
  section->setAutoFillBackground(true);
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(Metrics::noMargins);
  v->setSpacing(Metrics::none);
  const std::string& hash = commit.hash;
  const auto& files = model.expandedFiles();
  // An absent list means the files are still being loaded. A list that is present but empty is a
  // different state, handled further down.
  if (!files) {
    v->addWidget(spinnerRow(QObject::tr("Loading diff\u2026"), section, "git-graph-inline-loading", 8));
    return section;
  }
  GitGraphModel* m = &model;
  if (model.expandedTooBig()) {
    const GitCommitDetail* detail = model.cachedDetail(hash);
    // The totals come from the cached detail, and the text shows 0 lines while that is not cached.
    const std::int64_t lines = detail ? detail->insTotal + detail->delTotal : 0;
    auto* button = new QPushButton(section);
    button->setObjectName(QString::fromStdString("git-graph-inline-toobig-" + hash));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* inner = new QVBoxLayout(button);
    inner->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::medium);
    inner->setSpacing(Metrics::small);
    // Labels without text interaction pass mouse presses on to their parent, so a click on the
    // title or text still presses the button around them.
    auto* title = new QLabel(button);
    title->setTextFormat(Qt::PlainText);
    title->setText(QStringLiteral("\u26A0  ") + QObject::tr("Diff too big to show inline"));
    setAppFont(title, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
    inner->addWidget(title);
    auto* text = plainLabel(QObject::tr("%1 files, ~%2 lines changed. Tap to open the full diff viewer.")
                                .arg(files->size())
                                .arg(lines),
                            AppFont::caption(), button, "git-graph-inline-toobig-text");
    text->setWordWrap(true);
    setTextRole(text, ColorRole::secondaryText);
    inner->addWidget(text);
    setRoleStyleSheet(button, [](const QPalette& p) {
      QColor orange = color(ColorRole::warning, p);
      orange.setAlphaF(0.12f);
      return QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; text-align: left; }")
          .arg(cssColor(orange));
    });
    // A push button derives its size hint from its own text and icon and not from a layout placed
    // inside it. Without this minimum the two labels would be cut off.
    button->setMinimumHeight(inner->sizeHint().height());
    // The base "self" stands for the commit's own changes. The other buttons that offer a single
    // commit's diff pass the same value.
    QObject::connect(button, &QPushButton::clicked, section, [m, commit] { m->pickDiff(commit, std::string("self")); });
    auto* wrap = new QWidget(section);
    auto* h = new QHBoxLayout(wrap);
    h->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
    h->addWidget(button);
    v->addWidget(wrap);
    return section;
  }
  // This return comes before the header and the actions, so a commit without files shows just the
  // message line.
  if (files->empty()) {
    v->addWidget(messageRow(QObject::tr("No file changes."), section, "git-graph-inline-empty"));
    return section;
  }
  // Header: the message body and the totals.
  auto* header = new QWidget(section);
  header->setObjectName(QStringLiteral("git-graph-inline-header"));
  header->setAttribute(Qt::WA_StyledBackground);
  // The selector names the header itself, which keeps the tint from being applied a second time to
  // the labels inside it.
  setRoleStyleSheet(header, [](const QPalette& p) {
    QColor tint = color(ColorRole::secondaryText, p);
    tint.setAlphaF(0.06f);
    return QStringLiteral("#git-graph-inline-header { background: %1; }").arg(cssColor(tint));
  });
  auto* hv = new QVBoxLayout(header);
  hv->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
  hv->setSpacing(Metrics::small);
  // The detail may not be cached yet. The header is then added without content, and the file rows
  // below do not depend on it.
  if (const GitCommitDetail* detail = model.cachedDetail(hash)) {
    if (!detail->body.empty()) {
      auto* body = plainLabel(QString::fromStdString(detail->body), AppFont::footnote().monospaced(), header,
                              "git-graph-inline-body");
      body->setWordWrap(true);
      body->setTextInteractionFlags(Qt::TextSelectableByMouse);
      hv->addWidget(body);
    }
    auto* summary = plainLabel(inlineSummaryText(*detail), AppFont::caption2().withWeight(AppFont::Weight::semibold),
                               header, "git-graph-inline-summary");
    setTextRole(summary, ColorRole::secondaryText);
    hv->addWidget(summary);
  }
  v->addWidget(header);
  // One row per file.
  for (const auto& file : *files) {
    // Combines hash and path, so the same file in two commits has separate selection and collapse
    // state. The list builds the same key when it moves the selection.
    const std::string key = inlineFileKey(hash, file.path);
    auto* row = new QWidget(section);
    row->setObjectName(QString::fromStdString("inline:" + hash + ":" + file.path));
    auto* rv = new QVBoxLayout(row);
    rv->setContentsMargins(Metrics::none, Metrics::none, Metrics::none, Metrics::small);
    rv->setSpacing(Metrics::none);
    auto* fileHeader = new QPushButton(row);
    fileHeader->setObjectName(QStringLiteral("git-graph-inline-file-header"));
    fileHeader->setFlat(true);
    // Clicking a file header must not take the keyboard focus, because the arrow keys are handled
    // by the commit list.
    fileHeader->setFocusPolicy(Qt::NoFocus);
    // The selection is captured as it is now. A later change reaches the tint through the "s" in
    // the signature, which causes a rebuild.
    setRoleStyleSheet(fileHeader, [chosen = model.selected() == key](const QPalette& p) {
      QColor tint = color(chosen ? ColorRole::accent : ColorRole::secondaryText, p);
      tint.setAlphaF(chosen ? 0.18f : 0.08f);
      return QStringLiteral("QPushButton { background: %1; border: none; border-radius: 0; }").arg(cssColor(tint));
    });
    auto* fh = new QHBoxLayout(fileHeader);
    fh->setContentsMargins(Metrics::roomy, Metrics::small, Metrics::roomy, Metrics::small);
    fh->setSpacing(Metrics::snug);
    auto* icon = new QLabel(fileHeader);
    icon->setPixmap(Icons::icon("doc.text", color(ColorRole::secondaryText, section)).pixmap(12, 12));
    fh->addWidget(icon);
    auto* path = new PathLabel(QString::fromStdString(file.path), Qt::ElideMiddle, fileHeader);
    path->setObjectName(QStringLiteral("git-graph-inline-path"));
    setAppFont(path, AppFont::caption().monospaced().withWeight(AppFont::Weight::semibold));
    fh->addWidget(path, 1);
    fh->addSpacing(6);
    addCounts(fh, fileHeader, file.binary, file.additions, file.deletions);
    fileHeader->setMinimumHeight(fh->sizeHint().height());
    // The clicked file becomes the selected item before it is toggled, so keyboard movement
    // continues from there. The path is copied because `file` refers into the model's list, which
    // may be replaced while this row exists.
    QObject::connect(fileHeader, &QPushButton::clicked, row, [m, hash, p = file.path] {
      m->select(inlineFileKey(hash, p));
      m->toggleInlineFile(hash, p);
    });
    rv->addWidget(fileHeader);
    // A collapsed file keeps just its header. For an open one the content state is asked first and
    // the binary flag afterwards, so an error or a skipped file is reported as such even when it
    // is binary. What remains is shown as loading.
    if (!model.isFileCollapsed(key)) {
      auto it = model.expandedFileContents().find(file.path);
      using Kind = GraphInlineFileState::Kind;
      if (it != model.expandedFileContents().end() && it->second.kind == Kind::loaded) {
        rv->addWidget(new InlineDiffBody(it->second.meta, "graph:" + hash + ":" + file.path, row));
      } else if (it != model.expandedFileContents().end() && it->second.kind == Kind::error) {
        rv->addWidget(messageRow(QString::fromStdString(it->second.message), row,
                                 "git-graph-inline-error", ColorRole::error));
      } else if (it != model.expandedFileContents().end() && it->second.kind == Kind::skipped) {
        rv->addWidget(messageRow(
            QObject::tr("File too large to show inline. Long-press the commit for the full diff viewer."), row,
            "git-graph-inline-skipped"));
      } else if (file.binary) {
        rv->addWidget(messageRow(QObject::tr("Binary file \u2014 not shown."), row, "git-graph-inline-binary"));
      } else {
        rv->addWidget(spinnerRow(QObject::tr("Loading\u2026"), row, "git-graph-inline-file-loading", 6));
      }
    }
    v->addWidget(row);
  }
  // Actions.
  auto* actions = new QWidget(section);
  auto* ah = new QHBoxLayout(actions);
  ah->setContentsMargins(Metrics::roomy, Metrics::compact, Metrics::roomy, Metrics::compact);
  ah->setSpacing(Metrics::regular);
  auto* open = new QPushButton(Icons::icon("arrow.up.left.and.arrow.down.right"), QObject::tr("Open full diff"), actions);
  open->setObjectName(QString::fromStdString("git-graph-inline-open-diff-" + hash));
  setAppFont(open, AppFont::caption());
  QObject::connect(open, &QPushButton::clicked, section, [m, commit] { m->pickDiff(commit, std::string("self")); });
  ah->addWidget(open);
  // The diff to the working tree is not possible from every commit, so the button depends on the
  // model's answer. The choice dialog and the detail sheet ask the same question.
  if (model.canDiffThrough(commit)) {
    auto* through = new QPushButton(Icons::icon("circle.dotted"), QObject::tr("\u2026 through working tree"), actions);
    through->setObjectName(QString::fromStdString("git-graph-inline-open-through-" + hash));
    setAppFont(through, AppFont::caption());
    // No base is passed here, in contrast to "self", which selects the diff that runs on to the
    // working tree.
    QObject::connect(through, &QPushButton::clicked, section, [m, commit] { m->pickDiff(commit, std::nullopt); });
    ah->addWidget(through);
  }
  ah->addStretch(1);
  v->addWidget(actions);
  return section;
}

// ---- detail sheet ----

CommitDetailSheet::CommitDetailSheet(CommitDetailFields f, QWidget* parent) : QWidget(parent) {
  // The fields are read once and there is no way to update them, so a change in the detail or the
  // loading state needs a new sheet. Each callback is copied into its handler and tested, so an
  // empty one turns its button into a no-op.
  setObjectName(QStringLiteral("git-graph-detail"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);
  // Header bar: Close, then the short hash centred.
  auto* bar = new QWidget(this);
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  auto* close = new QPushButton(tr("Close"), bar);
  close->setObjectName(QStringLiteral("git-graph-detail-close"));
  connect(close, &QPushButton::clicked, this, [d = f.dismiss] {
    if (d) d();
  });
  bh->addWidget(close);
  auto* title = plainLabel(QString::fromStdString(f.commit.shortHash), AppFont::headline(), bar, "git-graph-detail-title");
  title->setAlignment(Qt::AlignCenter);
  bh->addWidget(title, 1);
  // Space as wide as the Close button balances the left side. With a button of 80 pixels the title
  // is centred between two margins of 80, and so in the whole bar.
  bh->addSpacing(close->sizeHint().width());
  outer->addWidget(bar);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  outer->addWidget(line);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("git-graph-detail-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the scroll area. Long subjects and messages therefore wrap,
  // which matters because horizontal scrolling is off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(Metrics::large, Metrics::large, Metrics::large, Metrics::large);
  v->setSpacing(Metrics::roomy);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(Metrics::compact);
  auto* single = new QPushButton(QStringLiteral("\u25CF  ") + tr("View single commit diff"), content);
  single->setObjectName(QStringLiteral("git-graph-detail-single-diff"));
  single->setDefault(true);
  connect(single, &QPushButton::clicked, this, [a = f.onJustCommit] {
    if (a) a();
  });
  buttons->addWidget(single, 1);
  if (f.canDiffToWorking) {
    auto* through = new QPushButton(QStringLiteral("\u25CF\u22EF  ") + tr("Diff from here to now"), content);
    through->setObjectName(QStringLiteral("git-graph-detail-through-diff"));
    connect(through, &QPushButton::clicked, this, [a = f.onThroughWorking] {
      if (a) a();
    });
    buttons->addWidget(through, 1);
  }
  v->addLayout(buttons);

  auto* subject = plainLabel(QString::fromStdString(f.commit.subject),
                             AppFont::title3().withWeight(AppFont::Weight::semibold), content, "git-graph-detail-subject");
  subject->setWordWrap(true);
  v->addWidget(subject);

  const auto refs = f.commit.refNames();
  // The badge holder is created just when it will have content, since an empty one would still
  // cost the layout an extra gap.
  if (!refs.empty() || f.commit.isLocalMergeBase()) {
    auto* holder = new QWidget(content);
    holder->setObjectName(QStringLiteral("git-graph-detail-refs"));
    auto* flow = new RefBadgeFlow(4, 4, holder);
    for (const auto& ref : refs) flow->addWidget(new RefBadge(ref, holder));
    if (f.commit.isLocalMergeBase()) flow->addWidget(new MergeBaseBadge(holder));
    v->addWidget(holder);
  }

  QString author = QString::fromStdString(f.commit.author);
  // The address is put in angle brackets, which would be read as a tag in rich text; the plain
  // text format of the label keeps it visible.
  if (!f.commit.email.empty()) author += QStringLiteral(" <") + QString::fromStdString(f.commit.email) + ">";
  auto* authorLabel = plainLabel(author, AppFont::callout(), content, "git-graph-detail-author");
  auto* meta = new QVBoxLayout();
  meta->setSpacing(Metrics::small);
  auto iconRow = [&](const char* symbol, QLabel* label) {
    auto* row = new QHBoxLayout();
    row->setSpacing(Metrics::snug);
    auto* icon = new QLabel(content);
    icon->setPixmap(Icons::icon(symbol, color(ColorRole::secondaryText, content)).pixmap(14, 14));
    row->addWidget(icon);
    row->addWidget(label, 1);
    meta->addLayout(row);
  };
  iconRow("person.fill", authorLabel);
  const QString date = commitDateText(f.commit.timestamp);
  iconRow("calendar", plainLabel(date, AppFont::callout(), content, "git-graph-detail-date"));
  v->addLayout(meta);

  // The message takes precedence over the spinner. While loading is still reported, a detail
  // without a message body shows the spinner, and once loading ends neither appears.
  if (f.detail && !f.detail->body.empty()) {
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    v->addWidget(divider);
    auto* body = plainLabel(QString::fromStdString(f.detail->body), AppFont::callout().monospaced(), content,
                            "git-graph-detail-body");
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(body);
  } else if (f.detailLoading) {
    auto* loading = spinnerRow(tr("Loading details\u2026"), content, "git-graph-detail-loading", 0);
    v->addWidget(loading);
  }
  if (f.detail && !f.detail->files.empty()) {
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    v->addWidget(divider);
    v->addWidget(plainLabel(detailSummaryText(*f.detail), AppFont::subheadline().withWeight(AppFont::Weight::semibold),
                            content, "git-graph-detail-summary"));
    auto* list = new QVBoxLayout();
    list->setSpacing(Metrics::small);
    for (const auto& file : f.detail->files) {
      auto* row = new QHBoxLayout();
      row->setSpacing(Metrics::snug);
      // Elided on the left, so the end of the path with the file name survives. The inline section
      // elides in the middle and so keeps the start as well.
      auto* path = new PathLabel(QString::fromStdString(file.path), Qt::ElideLeft, content);
      path->setObjectName(QStringLiteral("git-graph-detail-file"));
      setAppFont(path, AppFont::caption().monospaced());
      row->addWidget(path, 1);
      addCounts(row, content, file.binary, file.additions, file.deletions);
      list->addLayout(row);
    }
    v->addLayout(list);
  }
  v->addStretch(1);
  // QScrollArea expects the widget's layout to be in place when it is handed over, so this comes
  // after the content is built. The scroll area then owns the content.
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
}

}  // namespace orvek

#include "moc_GitGraphSections.cpp"
