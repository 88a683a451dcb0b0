#pragma once

// The two sheets the conversation screen presents itself: the diff viewer of one commit (in windows without tabs)
// and the agent-upgrade sheet of the conversation's VM.
//
//   auto* viewer = new TolverDiffViewerView({.api = api, .drevanURL = url, .initialCommit = hash, .initialTo = "self",
//                                            .draftTarget = {.open = closeSheet}}, dialog);
//   auto* upgrade = new DrevanUpgradeView(api, url, vmName, [screen] { screen->upgradeCompleted(url); }, dialog);
//
// The viewer shows the commit's subject, message and changed files with their line counts, in the directory the user
// may edit; "Go to Conversation" runs the draft target's open action. The upgrade sheet shows the agent's version
// and the newest one, and upgrades the agent with a restart; once the agent answers again it runs its completion.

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

class TolverDiffViewerView : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    std::shared_ptr<APIClient> api;
    std::string drevanURL;
    std::optional<std::string> initialCwd;
    std::optional<std::string> initialCommit;
    // "self": the commit's own changes against its parent.
    std::optional<std::string> initialTo;
    std::optional<std::string> conversationID;
    DiffDraftTarget draftTarget;
    bool embeddedInWindow = false;
  };
  explicit TolverDiffViewerView(Inputs inputs, QWidget* parent = nullptr);

  QString directory() const;
  QStringList fileRows() const;
  QString statusText() const;
  // Loads the commit again in the edited directory.
  void reload();

 private:
  Inputs in_;
  QLineEdit* cwd_;
  QLabel* subject_;
  QLabel* status_;
  QListWidget* files_;
  int loads_ = 0;
  platform::TaskScope tasks_;
};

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
