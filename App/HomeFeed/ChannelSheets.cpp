/*
 * Builds the agent-upgrade sheet and runs its work as coroutines in one task scope. Construction
 * creates the labels and the button, then starts a version check that fills the version label. The
 * button starts the upgrade, which reports its progress in the status label, polls the agent until
 * it answers, loads the version anew and calls the completion. Failures end as text in the sheet,
 * while a cancellation is passed on and ends the coroutine.
 */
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

// Plain text is set because version tags and error messages come from outside, and Qt would
// otherwise render text that looks like markup. The parent owns the label.
QLabel* sheetLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, font);
  setTextRole(label, role);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// ---- Agent upgrade ----

DrevanUpgradeView::DrevanUpgradeView(std::shared_ptr<APIClient> api, std::string drevanURL, std::string vmName,
                                     std::function<void()> onUpgradeComplete, QWidget* parent)
    : QWidget(parent),
      api_(std::move(api)),
      drevanURL_(std::move(drevanURL)),
      vmName_(std::move(vmName)),
      onUpgradeComplete_(std::move(onUpgradeComplete)) {
  setObjectName(QStringLiteral("drevan-upgrade-view"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* what = sheetLabel(tr("Upgrade the Drevan agent on %1. Drevan restarts; open conversations reconnect when it "
                             "is back.")
                              .arg(sheetText(vmName_)),
                          AppFont::subheadline(), ColorRole::primaryText, this);
  what->setObjectName(QStringLiteral("drevan-upgrade-sheet-target"));
  layout->addWidget(what);
  version_ = sheetLabel(tr("Checking the version\u2026"), AppFont::caption().monospacedDigits(),
                        ColorRole::secondaryText, this);
  version_->setObjectName(QStringLiteral("drevan-upgrade-version"));
  layout->addWidget(version_);
  status_ = sheetLabel({}, AppFont::caption(), ColorRole::secondaryText, this);
  status_->setObjectName(QStringLiteral("drevan-upgrade-status"));
  status_->hide();
  layout->addWidget(status_);
  upgrade_ = new QPushButton(Icons::icon("arrow.up.circle"), tr("Upgrade and Restart"), this);
  upgrade_->setObjectName(QStringLiteral("drevan-upgrade-run"));
  connect(upgrade_, &QPushButton::clicked, this, [this] { upgrade(); });
  layout->addWidget(upgrade_, 0, Qt::AlignLeft);
  // This comes last because the coroutine writes to version_, which must exist by then.
  loadVersion();
}

QString DrevanUpgradeView::versionText() const { return version_->text(); }
QString DrevanUpgradeView::statusText() const { return status_->text(); }

void DrevanUpgradeView::loadVersion() {
  tasks_.start([this]() -> QCoro::Task<void> {
    std::optional<DrevanVersionInfo> info;
    try {
      info = co_await tasks_.guard(api_->checkAgentVersion(drevanURL_, false));
    } catch (const std::exception&) {
      // Any other error falls through with info still empty and gives the "not known" text below.
      platform::rethrowIfCancelled();
    }
    if (!info) {
      version_->setText(tr("The agent's version is not known."));
      co_return;
    }
    // The tag is preferred, then the plain version, then a question mark: with no tag and version
    // "1.4" the line reads "Installed: 1.4".
    QString text = tr("Installed: %1").arg(sheetText(info->currentTag.value_or(info->currentVersion.value_or("?"))));
    if (info->latestTag) text += QStringLiteral("\n") + tr("Newest: %1").arg(sheetText(*info->latestTag));
    if (!info->hasUpdate) text += QStringLiteral("\n") + tr("The agent is up to date.");
    version_->setText(text);
  });
}

void DrevanUpgradeView::upgrade() {
  // Disabling the button keeps a second upgrade from starting during this one. Both failure ends
  // enable it again; success leaves it disabled.
  upgrade_->setEnabled(false);
  status_->show();
  status_->setText(tr("Upgrading\u2026"));
  tasks_.start([this]() -> QCoro::Task<void> {
    try {
      co_await tasks_.guard(api_->upgradeAgent(drevanURL_, true));
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      // The error text is that of the exception being handled, so it has to be read inside the
      // catch block.
      status_->setText(tr("The upgrade failed: %1").arg(sheetText(platform::currentErrorText())));
      upgrade_->setEnabled(true);
      co_return;
    }
    status_->setText(tr("Restarting Drevan\u2026"));
    // The agent restarts; it counts as back once it answers its version again.
    for (int check = 0; check < kRechecks; ++check) {
      // The wait comes before the check, since any answer counts as being back, even one given
      // before the agent goes down. 60 checks at 2 seconds make 120 seconds of waiting, plus the
      // time the requests take.
      co_await platform::sleep(platform::seconds(kRecheckSeconds), tasks_.token());
      try {
        (void)co_await tasks_.guard(api_->fetchAgentVersion(drevanURL_));
      } catch (const std::exception&) {
        // Without this, the continue would swallow a cancellation and the polling would go on.
        // Other errors just mean that the agent is not back yet.
        platform::rethrowIfCancelled();
        continue;
      }
      status_->setText(tr("Drevan was upgraded."));
      loadVersion();
      // The completion may be empty. It runs last, and no member is used after it.
      if (onUpgradeComplete_) onUpgradeComplete_();
      co_return;
    }
    status_->setText(tr("Drevan did not answer after the restart. Try again in a moment."));
    upgrade_->setEnabled(true);
  });
}

}  // namespace orvek
