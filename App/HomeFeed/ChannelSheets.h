#pragma once

// The agent-upgrade sheet the conversation screen presents itself for the conversation's VM (the diff sheet of a
// commit holds the diff viewer screen, App/DiffViewer/TolverDiffViewerView.h).
//
//   auto* upgrade = new DrevanUpgradeView(api, url, vmName, [screen] { screen->upgradeCompleted(url); }, dialog);
//
// The upgrade sheet shows the agent's version and the newest one, and upgrades the agent with a restart; once the
// agent answers again it runs its completion.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/HomeFeed/HomeFeedToolTabs.h"  // DiffDraftTarget
#include "Platform/TaskScope.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvek {

class APIClient;

class DrevanUpgradeView : public QWidget {
  Q_OBJECT
 public:
  DrevanUpgradeView(std::shared_ptr<APIClient> api, std::string drevanURL, std::string vmName,
                    std::function<void()> onUpgradeComplete, QWidget* parent = nullptr);

  QString versionText() const;
  QString statusText() const;
  // Upgrades the agent with a restart (the sheet's Upgrade button), then waits for it to answer again.
  void upgrade();

  // How long to wait between checks after the restart, and how many checks to make.
  static constexpr double kRecheckSeconds = 2;
  static constexpr int kRechecks = 60;

 private:
  void loadVersion();
  std::shared_ptr<APIClient> api_;
  std::string drevanURL_;
  std::string vmName_;
  std::function<void()> onUpgradeComplete_;
  QLabel* version_;
  QLabel* status_;
  QPushButton* upgrade_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
