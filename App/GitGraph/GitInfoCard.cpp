/*
 * Decodes a message's user data once, when the card is made, and draws the result as rows of
 * labels and buttons. All rows come from rebuild(), which throws the old ones away and makes new
 * ones from the decoded data, the loaded files and the expanded flag, so a change of state is a
 * change of a field followed by rebuild(). The first showing with a commit starts loadFiles(),
 * which stores the list and rebuilds. The environment is looked up again at each use unless one
 * was given to the constructor. Without decoded data the card stays hidden, and rebuild() must not
 * be called.
 */
#include "App/GitGraph/GitInfoCard.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/API/ConversationSettings.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Cancellation.h"
#include "Platform/Json.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

std::optional<GitInfoData> gitInfoCardData(const std::optional<std::string>& userData) {
  if (!userData) return std::nullopt;
  auto data = platform::tryDecodeJson<GitInfoData>(*userData);
  // A missing tour flag counts as false, so ordinary git messages need not carry it.
  if (!data || data->tourRequest.value_or(false)) return std::nullopt;
  return data;
}

std::string gitInfoShortHash(const std::optional<std::string>& commit) {
  // A hash shorter than seven characters comes back whole, and "0123456789" gives "0123456". No
  // commit gives an empty string, which rebuild() takes as no hash label.
  return commit ? commit->substr(0, 7) : std::string();
}

std::string gitInfoBranchLabel(const std::optional<std::string>& branch) { return branch.value_or("unknown branch"); }

std::optional<std::string> gitInfoWorktreeLabel(const std::optional<std::string>& worktree,
                                                const std::optional<std::string>& home) {
  // An empty home is passed on as no home at all, so it is not taken for a path prefix.
  return abbreviatedPath(worktree, home && !home->empty() ? home : std::nullopt);
}

QString gitInfoStatusLetter(const GitFileInfo& file) {
  // The old path outranks the status: a file with status "M" and an old path gives "R". Both the
  // letter and the word are accepted, and an unknown status falls through to "M".
  const std::string status = file.oldPath ? std::string("renamed") : file.status;
  if (status == "A" || status == "added") return QStringLiteral("A");
  if (status == "D" || status == "deleted") return QStringLiteral("D");
  if (status == "R" || status == "renamed") return QStringLiteral("R");
  return QStringLiteral("M");
}

std::size_t gitInfoVisibleFileCount(std::size_t total, bool showsAll) {
  // Three files show all three, while four show two and leave two to the toggle, so the toggle
  // never stands for a single file. rebuild() tests for the same limit of four when it adds the
  // toggle; change both together.
  return total < 4 || showsAll ? total : 2;
}

namespace {

ColorRole statusRole(const QString& letter) {
  if (letter == "A") return ColorRole::success;
  if (letter == "D") return ColorRole::error;
  if (letter == "R") return ColorRole::warning;
  return ColorRole::link;
}

QLabel* cardLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(parent);
  // Branch names, paths and subjects come from the message, and a QLabel left to guess would
  // render a subject such as "<b>Fix</b>" as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  setAppFont(label, font);
  setTextRole(label, role);
  if (name) label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

GitInfoCard::GitInfoCard(const MessageSnapshot& message, QWidget* parent)
    : GitInfoCard(Made{}, message, std::nullopt, parent) {}

GitInfoCard::GitInfoCard(const MessageSnapshot& message, Environment environment, QWidget* parent)
    : GitInfoCard(Made{}, message, std::optional<Environment>(std::move(environment)), parent) {}

// Both public constructors end here; the tag keeps this overload distinct from them. An absent
// environment means that the ancestors are asked, while a given one, even with nothing in it, is
// final.
GitInfoCard::GitInfoCard(Made, const MessageSnapshot& message, std::optional<Environment> environment, QWidget* parent)
    : QWidget(parent), data_(gitInfoCardData(message.userData())), env_(std::move(environment)) {
  setObjectName(QStringLiteral("git-info-card"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 7, 10, 7);
  layout_->setSpacing(Metrics::snug);
  // The layout exists even on this path, but it stays empty, and the event handlers test data_
  // before they rebuild or paint.
  if (!data_) {
    hide();
    setFixedHeight(0);
    return;
  }
  rebuild();
}

GitInfoCard::Environment GitInfoCard::environment() const {
  if (env_) return *env_;
  const ChannelEnvironment* found = findChannelEnvironment(this);
  // With no such ancestor both members stay empty, so the card has neither a diff button nor a
  // file list.
  if (!found) return {};
  return {found->showDiffViewer, found->gitCommitFilesLookup};
}

void GitInfoCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placed in the transcript after it was made: the worktree label and the button follow the environment found now.
  if (data_ && !env_) rebuild();
  // A card can be shown many times. An empty list still counts as loaded, whereas a failed load
  // leaves files_ unset, so the next showing tries again.
  if (data_ && data_->commit && !files_ && !loading_) {
    tasks_.start([this]() -> QCoro::Task<void> { co_await loadFiles(); });
  }
}

QCoro::Task<void> GitInfoCard::loadFiles() {
  if (!data_ || !data_->commit) co_return;
  const auto found = environment().filesLookup;
  if (!found) co_return;
  const GitCommitFilesLookup lookup = *found;
  const std::string commit = *data_->commit;
  // A list the lookup already has is taken without suspending, and the load below is then skipped.
  if (!files_ && lookup.known) files_ = lookup.known(data_->worktree, commit);
  if (!files_ && lookup.load) {
    // Set before the coroutine suspends, because a show event during the wait would otherwise
    // start a second load.
    loading_ = true;
    try {
      files_ = co_await tasks_.guard(lookup.load(data_->worktree, commit));
    } catch (const std::exception&) {
      // A cancellation goes on up from here and skips the rebuild below; any other standard
      // exception is dropped and the card simply stays without files.
      platform::rethrowIfCancelled();
    }
    loading_ = false;
  }
  rebuild();
}

void GitInfoCard::openDiff() {
  if (!data_ || !data_->commit) return;
  // Read at the click: the screen may have replaced its action meanwhile.
  const auto showDiff = environment().showDiff;
  // The action may be absent, or present with an empty function; calling an empty std::function
  // would throw.
  if (!showDiff || !showDiff->run) return;
  showDiff->run({*data_->commit, data_->worktree});
}

void GitInfoCard::rebuild() {
  // The old rows go at once from the card's children; the toggle that asked for this is still running, so they are
  // deleted later.
  while (QLayoutItem* item = layout_->takeAt(0)) {
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. Hiding comes first because a widget without a parent is a top-level window.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
  // Requires data_; each caller checks it first.
  const GitInfoData& d = *data_;
  const Environment env = environment();
  auto* header = new QWidget(this);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(Metrics::noMargins);
  h->setSpacing(Metrics::compact);
  auto* icon = new QLabel(header);
  icon->setFixedWidth(16);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(Icons::icon("arrow.triangle.branch", color(ColorRole::secondaryText, this)).pixmap(13, 13));
  h->addWidget(icon);
  auto* column = new QVBoxLayout();
  column->setSpacing(Metrics::hairline);
  auto* title = new QHBoxLayout();
  title->setSpacing(Metrics::small);
  const AppFont caption = AppFont::caption();
  title->addWidget(cardLabel(QString::fromStdString(gitInfoBranchLabel(d.branch)),
                             caption.withWeight(AppFont::Weight::semibold), ColorRole::primaryText, header,
                             "git-info-branch"));
  const std::string shortHash = gitInfoShortHash(d.commit);
  if (!shortHash.empty()) {
    title->addWidget(cardLabel(QString::fromStdString(shortHash), caption.monospaced(), ColorRole::secondaryText, header,
                               "git-info-hash"));
  }
  const std::optional<std::string> home =
      env.filesLookup && env.filesLookup->homeDir ? env.filesLookup->homeDir() : std::nullopt;
  if (const auto worktree = gitInfoWorktreeLabel(d.worktree, home)) {
    auto* label = cardLabel(QString::fromStdString(*worktree), caption.monospaced(), ColorRole::tertiaryText, header,
                            "git-info-worktree");
    label->setToolTip(plainToolTip(QString::fromStdString(d.worktree.value_or(""))));
    // A label otherwise asks for the full width of its text, so a long path would force the whole
    // card wider. The small minimum lets it be cut off instead.
    label->setMinimumWidth(16);
    title->addWidget(label, 1);
  }
  // When there is no worktree label to take the spare width, this keeps the branch and the hash
  // together at the left.
  title->addStretch(0);
  column->addLayout(title);
  if (d.subject && !d.subject->empty()) {
    auto* subject = cardLabel(QString::fromStdString(*d.subject), AppFont::caption2(), ColorRole::secondaryText, header,
                              "git-info-subject");
    subject->setMinimumWidth(16);
    column->addWidget(subject);
  }
  h->addLayout(column, 1);
  // The button needs both a commit to show and an action to show it with.
  if (d.commit && env.showDiff) {
    auto* view = new QPushButton(tr("View Diff"), header);
    view->setObjectName(QString::fromStdString("git-info-view-diff-" + *d.commit));
    view->setFlat(true);
    setAppFont(view, caption.withWeight(AppFont::Weight::medium));
    QColor fill = color(ColorRole::tertiaryFill, this);
    view->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 10px; padding: 4px 8px; }")
                            .arg(cssColor(fill)));
    connect(view, &QPushButton::clicked, this, [this] { openDiff(); });
    h->addWidget(view);
  }
  layout_->addWidget(header);
  if (files_ && !files_->empty()) {
    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("git-info-files"));
    auto* v = new QVBoxLayout(list);
    v->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::none, Metrics::none);
    v->setSpacing(Metrics::tight);
    // Never more than the size of the list, so the indexing below stays in range.
    const std::size_t shown = gitInfoVisibleFileCount(files_->size(), showsAllFiles_);
    for (std::size_t i = 0; i < shown; ++i) {
      const GitFileInfo& file = (*files_)[i];
      auto* row = new QPushButton(list);
      row->setObjectName(QString::fromStdString("git-info-file-" + file.path));
      row->setFlat(true);
      row->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; }"));
      auto* rh = new QHBoxLayout(row);
      rh->setContentsMargins(Metrics::noMargins);
      rh->setSpacing(Metrics::snug);
      const QString letter = gitInfoStatusLetter(file);
      auto* status = cardLabel(letter, AppFont::caption2().monospaced().withWeight(AppFont::Weight::semibold),
                               statusRole(letter), row, "git-info-status");
      // One fixed width for every letter makes the paths start at the same column.
      status->setFixedWidth(10);
      status->setAlignment(Qt::AlignCenter);
      rh->addWidget(status);
      auto* path = cardLabel(QString::fromStdString(file.path), AppFont::caption2().monospaced(),
                             ColorRole::secondaryText, row, "git-info-path");
      path->setMinimumWidth(16);
      rh->addWidget(path, 1);
      rh->addSpacing(4);
      // Zero counts get no label, so a pure rename shows only its letter and path.
      if (file.additions > 0) {
        rh->addWidget(cardLabel(QStringLiteral("+%1").arg(file.additions), AppFont::caption2().monospaced(),
                                ColorRole::success, row, "git-info-additions"));
      }
      if (file.deletions > 0) {
        rh->addWidget(cardLabel(QStringLiteral("\u2212%1").arg(file.deletions), AppFont::caption2().monospaced(),
                                ColorRole::error, row, "git-info-deletions"));
      }
      // A push button takes its size hint from its own text and icon, which are empty here, not
      // from the layout inside it. Without this the labels could be squeezed or clipped.
      row->setMinimumHeight(rh->sizeHint().height());
      connect(row, &QPushButton::clicked, this, [this] { openDiff(); });
      v->addWidget(row);
    }
    // The toggle stays when the list is expanded, so that it can be folded again. With five files
    // it reads "3 more files", then "Show fewer".
    if (files_->size() >= 4) {
      auto* more = new QPushButton(
          showsAllFiles_ ? tr("Show fewer") : tr("%1 more files").arg(files_->size() - 2), list);
      more->setObjectName(QStringLiteral("git-info-more-files"));
      more->setFlat(true);
      more->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 1px 0 0 0; }"));
      setAppFont(more, AppFont::caption2().withWeight(AppFont::Weight::medium));
      setTextRole(more, ColorRole::accent);
      connect(more, &QPushButton::clicked, this, [this] {
        // Flipped first, since rebuild() reads the flag for both the number of rows and the
        // toggle's text.
        showsAllFiles_ = !showsAllFiles_;
        rebuild();
      });
      v->addWidget(more, 0, Qt::AlignLeft);
    }
    layout_->addWidget(list);
  }
  updateGeometry();
}

void GitInfoCard::paintEvent(QPaintEvent*) {
  if (!data_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The inset is half the pen width, so the outline lies wholly inside the widget: at a width of
  // 200 the path runs from 0.25 to 199.75 and the stroke from 0 to 200.
  path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
  p.fillPath(path, color(ColorRole::groupedBackground, this));
  QColor line = color(ColorRole::separator, this);
  // Scales the opacity the colour already has: 0.5 would become 0.2.
  line.setAlphaF(line.alphaF() * 0.4f);
  p.setPen(QPen(line, 0.5));
  p.drawPath(path);
}

void GitInfoCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Colours are baked into the icon's pixmap and the button's style sheet when the rows are made,
  // so a repaint alone would keep the old ones. The loaded files and the expanded state live in
  // fields and survive.
  if (event->type() == QEvent::PaletteChange && data_) rebuild();
}

}  // namespace orvek

#include "moc_GitInfoCard.cpp"
