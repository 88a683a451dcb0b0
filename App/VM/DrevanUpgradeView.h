#pragma once

// The agent upgrade sheet "Drevan Version": a window-modal dialog over a DrevanUpgradeModel.
//
//   auto* sheet = new DrevanUpgradeView(api, agentURL, vmName, [screen] { screen->upgradeCompleted(); }, window);
//   sheet->open();                         // checks the version at once, then reads the auto-upgrade setting
//
// Top to bottom: the status (the upgrade button or the wait for the agent, the reinstall block for an agent that
// cannot check for updates itself, or "Drevan is up to date."), the auto-upgrade switch, the browser's upgrade, the
// "Drevan" version rows, the browser's up-to-date rows and the changelog with links into the agent's repository.
// "Done" closes the sheet; the refresh button checks again. Work started from the sheet (an upgrade and its wait, a
// setting, a reinstall) finishes after the sheet has closed; the first check ends with it.

#include <QtCore/QUrl>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/VM/DrevanUpgradeModel.h"
#include "Platform/TaskScope.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvek {

class DrevanUpgradeView : public QDialog {
  Q_OBJECT
 public:
  DrevanUpgradeView(std::shared_ptr<APIClient> api, std::string drevanURL, std::string vmName,
                    std::function<void()> onUpgradeComplete, QWidget* parent = nullptr);
  // Over a model made by the caller (fixture pictures, tests).
  explicit DrevanUpgradeView(std::shared_ptr<DrevanUpgradeModel> model, QWidget* parent = nullptr);

  const std::shared_ptr<DrevanUpgradeModel>& model() const { return model_; }

  // Opens the links of the changelog; the desktop's opener unless replaced.
  std::function<void(const QUrl&)> openURL;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Parts;
  void build();
  void render();
  void renderCommits();
  // Starts model work that runs to its end even after the sheet closes.
  void startDetached(std::function<QCoro::Task<void>(DrevanUpgradeModel&)> work);

  std::shared_ptr<DrevanUpgradeModel> model_;
  std::shared_ptr<Parts> parts_;
  std::vector<DrevanCommitInfo> shownCommits_;
  bool appeared_ = false;
  platform::TaskScope tasks_;  // the first check: bound to the sheet
};

}  // namespace orvek
