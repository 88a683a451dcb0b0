#include "App/Composer/DiffViewerHost.h"

#include "App/Composer/DirectoryBrowser.h"
#include "App/Composer/DirectoryPicker.h"
#include "Platform/UserDefaults.h"

namespace orvek {

TolverDiffViewerHost makeDiffViewerHost(DiffViewerHostInputs in, platform::UserDefaults& settings) {
  TolverDiffViewerHost host;
  host.eventMonitors = in.eventMonitors;
  host.recentDirectories = [&settings, url = in.drevanURL] { return DirectoryPickerSheet::loadRecents(settings, url); };
  host.saveRecentDirectory = [&settings, url = in.drevanURL](const std::string& path) {
    DirectoryPickerSheet::saveRecent(settings, url, path);
  };
  if (!in.api || in.drevanURL.empty()) return host;
  host.pickDirectory = [api = in.api, url = in.drevanURL, conversationID = in.conversationID, home = in.homeDir,
                        &settings](QWidget* parent, std::optional<std::string> initial,
                                   std::function<void(const std::string&)> onSelect) -> QWidget* {
    auto browser = DirectoryBrowser::onAgent(api, url, conversationID);
    if (home) browser->setHomeDir(home);
    auto* picker = new DirectoryPickerSheet(std::move(browser), std::move(initial), {}, std::move(onSelect),
                                            DirectoryPickerSheet::RecentsStore{&settings, url, false}, parent);
    picker->setObjectName(QStringLiteral("tolver-diff-directory-sheet"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
    return picker;
  };
  return host;
}

}  // namespace orvek
