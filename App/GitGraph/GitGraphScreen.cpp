#include "App/GitGraph/GitGraphScreen.h"

#include <QtGui/QClipboard>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

#include "App/Composer/DirectoryPicker.h"
#include "App/Conversation/ConversationMachines.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Networking/Net.h"
#include "Platform/UserDefaults.h"

namespace orvek {

GitGraphView* makeGitGraphScreen(GitGraphScreenInputs in, QWidget* parent) {
  GitGraphModel::Inputs inputs;
  inputs.source = GitGraphSource::agent(in.api, in.drevanURL, in.conversationID);
  inputs.cwd = in.cwd;
  // The host's handler may replace the page that holds the graph (a diff pushed onto the same tab): it runs after the
  // click, menu or dialog that picked the range has returned, and not at all once the screen is gone.
  auto screen = std::make_shared<QPointer<QWidget>>();
  if (in.openDiff) {
    inputs.openDiff = [open = in.openDiff, screen](const std::optional<std::string>& cwd, const std::string& from,
                                                   const std::optional<std::string>& to) {
      if (!*screen) return;
      QTimer::singleShot(0, screen->data(), [open, cwd, from, to] { open(cwd, from, to); });
    };
  }
  if (in.folderChosen) {
    // As with a diff: the host may replace the page, after the picker that chose the folder has returned.
    inputs.directoryChosen = [chosen = in.folderChosen, screen](const std::string& path) {
      if (!*screen) return;
      QTimer::singleShot(0, screen->data(), [chosen, path] { chosen(path); });
    };
  }
  inputs.copyToClipboard = [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  };
  platform::UserDefaults* settings = in.settings;
  const std::string url = in.drevanURL;
  if (settings) {
    inputs.saveRecent = [settings, url](const std::string& path) { DirectoryPickerSheet::saveRecent(*settings, url, path); };
  }
  auto model = std::make_shared<GitGraphModel>(std::move(inputs));

  // The picker sheet is window-modal over the screen, which is made below.
  GitGraphViewOptions options;
  options.embeddedInWindow = in.embeddedInWindow;
  options.close = in.close;
  if (settings) {
    options.recents = [settings, url] { return DirectoryPickerSheet::loadRecents(*settings, url); };
  }
  // "Choose…" browses the VM through its agent, starting from the home folder last seen there.
  options.pickDirectory = [api = in.api, url, conversationID = in.conversationID, settings, screen,
                           machines = in.machines,
                           cwd = std::weak_ptr<GitGraphModel>(model)](std::function<void(std::string)> chosen) {
    auto browser = DirectoryBrowser::onAgent(api, url, conversationID);
    const bool onVM = machines && machines->machine(url, conversationID).has_value();
    if (settings && !onVM) browser->setHomeDir(cachedHomeDirectory(url, *settings));
    const auto shown = cwd.lock();
    auto* picker = new DirectoryPickerSheet(
        std::move(browser), shown ? shown->cwd() : std::nullopt, {},
        [chosen](const std::string& path) { chosen(path); },
        DirectoryPickerSheet::RecentsStore{settings, url, onVM}, screen->data());
    picker->setObjectName(QStringLiteral("git-graph-directory-sheet"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
  };
  if (!in.openDiff && settings && in.api) {
    options.makeDiffViewer = [api = in.api, url, conversationID = in.conversationID, settings](
                                 const DiffPick& pick, const std::optional<std::string>& cwd, QWidget* parent) -> QWidget* {
      TolverDiffViewerModel::Inputs viewer;
      viewer.api = api;
      viewer.drevanURL = url;
      viewer.initialCwd = cwd.value_or("");
      viewer.initialCommit = pick.from;
      viewer.initialTo = pick.to;
      viewer.conversationID = conversationID;
      viewer.embeddedInWindow = false;
      return new TolverDiffViewerView(std::move(viewer), *settings, nullptr, parent);
    };
  }
  auto* view = new GitGraphView(std::move(model), std::move(options), parent);
  *screen = view;
  return view;
}

}  // namespace orvek
