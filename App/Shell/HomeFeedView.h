#pragma once

// The signed-in home of a main window for one account: a stand-in that lists the account's VMs in the sidebar and
// opens the chosen VM in the detail pane, until the full home feed arrives. It builds the window shell and installs
// it into its window's content controller when it first appears in a main window, and takes it out again when it
// goes away.
//
//   auto* home = new HomeFeedView(auth, accountID, api, session.syncEngine, session.channelViewModels,
//                                 session.vmStreamManagerBox->manager());
//
// Main thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/SignIn/SessionServices.h"

class QListWidget;

namespace orvek {

class MainWindow;

class HomeFeedView : public QWidget {
  Q_OBJECT
 public:
  HomeFeedView(std::shared_ptr<AuthManager> auth, std::string accountID, APIClient api,
               std::shared_ptr<DrevanKitEngine> syncEngine, std::shared_ptr<ChannelViewModelCache> channelViewModelCache,
               std::shared_ptr<VMStreamManager> vmStreamManager, QWidget* parent = nullptr);
  ~HomeFeedView() override;
  HomeFeedView(const HomeFeedView&) = delete;
  HomeFeedView& operator=(const HomeFeedView&) = delete;

  const std::string& accountID() const { return accountID_; }
  const APIClient& api() const { return api_; }
  // The window shell this feed built, once it appeared in a main window.
  QWidget* shellWidget() const { return shell_; }
  // The VM names the sidebar lists.
  const std::vector<std::string>& vmNames() const { return vmNames_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setUpWindow();
  void loadVMs();

  std::shared_ptr<AuthManager> auth_;
  std::string accountID_;
  APIClient api_;
  std::shared_ptr<DrevanKitEngine> syncEngine_;
  std::shared_ptr<ChannelViewModelCache> channelViewModelCache_;
  std::shared_ptr<VMStreamManager> vmStreamManager_;
  QPointer<MainWindow> window_;
  QPointer<QWidget> shell_;
  QListWidget* vmList_ = nullptr;
  std::vector<std::string> vmNames_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvek
