#pragma once

// The diff viewer of one commit that the conversation screen presents itself (in windows without tabs). The agent
// upgrade sheet it presents is App/VM's DrevanUpgradeView.
//
//   auto* viewer = new TolverDiffViewerView({.api = api, .drevanURL = url, .initialCommit = hash, .initialTo = "self",
//                                            .draftTarget = {.open = closeSheet}}, dialog);
//
// The viewer shows the commit's subject, message and changed files with their line counts, in the directory the user
// may edit; "Go to Conversation" runs the draft target's open action.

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

}  // namespace orvek
