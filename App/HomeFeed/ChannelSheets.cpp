#include "App/HomeFeed/ChannelSheets.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/APIClientGit.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

QString sheetText(const std::string& text) { return QString::fromStdString(text); }

QLabel* sheetLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, font);
  setTextRole(label, role);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// ---- Diff viewer ----

TolverDiffViewerView::TolverDiffViewerView(Inputs inputs, QWidget* parent) : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("diff-viewer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* where = new QHBoxLayout();
  where->addWidget(sheetLabel(tr("Directory"), AppFont::subheadline(), ColorRole::secondaryText, this));
  cwd_ = new QLineEdit(sheetText(in_.initialCwd.value_or("")), this);
  cwd_->setObjectName(QStringLiteral("diff-viewer-cwd"));
  setAppFont(cwd_, AppFont::subheadline().monospaced());
  where->addWidget(cwd_, 1);
  layout->addLayout(where);
  subject_ = sheetLabel({}, AppFont::headline(), ColorRole::primaryText, this);
  subject_->setObjectName(QStringLiteral("diff-viewer-subject"));
  subject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(subject_);
  status_ = sheetLabel({}, AppFont::caption(), ColorRole::secondaryText, this);
  status_->setObjectName(QStringLiteral("diff-viewer-status"));
  layout->addWidget(status_);
  files_ = new QListWidget(this);
  files_->setObjectName(QStringLiteral("diff-viewer-files"));
  setAppFont(files_, AppFont::subheadline().monospaced());
  files_->setMinimumHeight(180);
  layout->addWidget(files_, 1);
  auto* buttons = new QHBoxLayout();
  if (in_.draftTarget.open) {
    auto* back = new QPushButton(Icons::icon("bubble.left"), tr("Go to Conversation"), this);
    back->setObjectName(QStringLiteral("diff-viewer-go-to-conversation"));
    connect(back, &QPushButton::clicked, this, [open = in_.draftTarget.open] { open(); });
    buttons->addWidget(back);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(cwd_, &QLineEdit::editingFinished, this, [this] { reload(); });
  reload();
}

QString TolverDiffViewerView::directory() const { return cwd_->text(); }
QString TolverDiffViewerView::statusText() const { return status_->text(); }

QStringList TolverDiffViewerView::fileRows() const {
  QStringList rows;
  for (int i = 0; i < files_->count(); ++i) rows << files_->item(i)->text();
  return rows;
}

void TolverDiffViewerView::reload() {
  const int load = ++loads_;
  files_->clear();
  subject_->clear();
  if (!in_.initialCommit || in_.initialCommit->empty() || !in_.api) {
    status_->setText(tr("No commit to show."));
    return;
  }
  const std::string cwd = cwd_->text().trimmed().toStdString();
  if (cwd.empty()) {
    status_->setText(tr("Enter the repository's directory to show this commit."));
    return;
  }
  status_->setText(tr("Loading %1\u2026").arg(sheetText(in_.initialCommit->substr(0, 12))));
  tasks_.start([this, load, cwd]() -> QCoro::Task<void> {
    std::optional<GitCommitDetail> detail;
    std::optional<std::string> failure;
    try {
      detail = co_await tasks_.guard(in_.api->fetchGitCommitDetail(in_.drevanURL, cwd, *in_.initialCommit,
                                                                   in_.conversationID));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      failure = platform::currentErrorText();
    }
    if (load != loads_) co_return;  // a newer load took over
    if (!detail) {
      status_->setText(tr("Couldn\u2019t load the commit: %1").arg(sheetText(failure.value_or(""))));
      co_return;
    }
    subject_->setText(sheetText(detail->subject.empty() ? detail->hash : detail->subject));
    status_->setText(tr("%n file(s) changed, +%1 \u2212%2", nullptr, static_cast<int>(detail->files.size()))
                         .arg(detail->insTotal)
                         .arg(detail->delTotal));
    for (const auto& file : detail->files) {
      const QString counts = file.binary ? tr("binary")
                                         : QStringLiteral("+%1 \u2212%2").arg(file.additions).arg(file.deletions);
      files_->addItem(sheetText(file.path) + QStringLiteral("  ") + counts);
    }
  });
}

}  // namespace orvek
