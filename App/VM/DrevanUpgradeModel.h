#pragma once

// The agent upgrade sheet's state and work, without widgets (DrevanUpgradeView draws it): the version check, the
// upgrade with its wait for the agent to come back, the auto-upgrade setting, the browser upgrade, the changelog and
// the reinstall through the service.
//
//   auto model = DrevanUpgradeModel::make({.api = api, .drevanURL = url, .vmName = "dev", .onUpgradeComplete = done});
//   co_await model->appear();                   // the version (always with refresh), then the auto-upgrade setting
//   co_await model->upgrade(*model->info.peek());   // POST /upgrade?restart=true, then wait for the agent
//
// The wait after an upgrade or a reinstall first waits 1.5 s, then asks for the version every 1.5 s until an answer
// shows the agent back (another tag, or no update pending) or 60 s have passed. A refused upgrade (a status outside
// 200...299) is shown in `upgradeError` and starts no wait; a dropped connection counts as sent, since the agent
// exits while it answers. Every failure shows its user-facing text. The model lives as long as the longest of its
// tasks: an upgrade started from the sheet finishes after the sheet has closed. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>

#include "App/Networking/API/AgentMaintenance.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class DrevanUpgradeModel : public std::enable_shared_from_this<DrevanUpgradeModel> {
 public:
  struct Inputs {
    std::shared_ptr<APIClient> api;
    std::string drevanURL;  // the VM's agent base URL
    std::string vmName;     // may be empty: the reinstall shows the command to run by hand
    std::function<void()> onUpgradeComplete;  // once each time the agent is back after an upgrade or reinstall
    std::string repositoryURL = defaultRepositoryURL();
    // The clock the wait for the restarted agent is measured on.
    platform::AppContext app;
  };

  // What the status section shows.
  enum class Status { upgradeControls, reinstall, upToDate };

  static constexpr double kRestartPollSeconds = 1.5;
  static constexpr double kRestartDeadlineSeconds = 60;
  static constexpr const char* kUpgradingText = "Upgrading\u2026";
  static constexpr const char* kTimedOutText = "Drevan didn't come back online. Try refreshing.";

  static std::shared_ptr<DrevanUpgradeModel> make(Inputs inputs);

  const std::string& vmName() const { return in_.vmName; }
  const std::string& drevanURL() const { return in_.drevanURL; }

  platform::Observed<std::optional<DrevanVersionInfo>> info;
  platform::Observed<std::optional<std::string>> loadError;
  platform::Observed<bool> isLoading{false};
  platform::Observed<std::vector<DrevanCommitInfo>> commits;
  platform::Observed<bool> loadingCommits{false};
  platform::Observed<bool> upgrading{false};
  platform::Observed<bool> upgradeStarted{false};
  platform::Observed<std::string> restartStatusMessage{kUpgradingText};
  platform::Observed<std::optional<std::string>> upgradeError;  // the agent refused the upgrade
  platform::Observed<bool> autoUpgrade{false};
  platform::Observed<bool> autoUpgradeLoaded{false};
  platform::Observed<bool> autoUpgradeSaving{false};
  platform::Observed<bool> headlessUpgrading{false};
  platform::Observed<std::optional<std::string>> headlessError;
  platform::Observed<std::optional<std::string>> headlessSuccess;
  platform::Observed<bool> serverInstalling{false};
  platform::Observed<std::optional<std::string>> serverInstallError;
  platform::Observed<bool> serverInstallDone{false};

  // ---- Work; none of these throws ----

  // The sheet is shown: load(true), then loadAutoUpgrade().
  QCoro::Task<void> appear();
  // Asks the agent for its version; with an update and both tags it loads the changelog. A failure keeps `info`.
  QCoro::Task<void> load(bool refresh);
  // Reads "auto_upgrade": on only for exactly "true"; off for anything else or a failed read.
  QCoro::Task<void> loadAutoUpgrade();
  // Shows the value at once and saves it; a failed save puts the switch back, without a message.
  QCoro::Task<void> setAutoUpgrade(bool on);
  // Upgrades with a restart, then waits for the agent with `shown`'s current tag as the old one.
  QCoro::Task<void> upgrade(DrevanVersionInfo shown);
  // The wait described above; `upgradeStarted` stays set when it ends at the deadline.
  QCoro::Task<void> waitForRestart(std::optional<std::string> oldTag);
  QCoro::Task<void> upgradeBrowser();
  // The commits between the two tags; a failure (one bad entry included) empties the list.
  QCoro::Task<void> loadCommits(std::string current, std::string latest);
  // Has the service install the agent over SSH, then waits for the agent with `shown`'s current tag as the old one.
  QCoro::Task<void> installViaService(std::string vmName, DrevanVersionInfo shown);

  // ---- What the sheet shows ----

  static Status status(const DrevanVersionInfo& info);
  // The browser sections: the upgrade controls before the "Drevan" section, the up-to-date rows after it.
  static bool showsBrowserUpgrade(const DrevanVersionInfo& info);
  static bool showsBrowserUpToDate(const DrevanVersionInfo& info);
  static bool showsChangelog(const DrevanVersionInfo& info);
  // "Current": the tag, else the version, else "dev".
  static std::string currentVersionText(const DrevanVersionInfo& info);
  // The commit's first 8 characters (a shorter sha whole).
  static std::string shortSha(const std::string& sha);

  // An ISO 8601 date-time (with or without fractional seconds) in the locale's medium date and short time; any other
  // text as it came.
  static std::string formatDate(const std::string& text, const QLocale& locale = QLocale(),
                                const QTimeZone& zone = QTimeZone::systemTimeZone());

  // The repository address + "/commit/" + sha, and + "/compare/" + current + "..." + latest, each value as one
  // encoded path segment; none when that still forms no web address.
  std::optional<QUrl> commitURL(const std::string& sha) const;
  std::optional<QUrl> compareURL(const std::string& current, const std::string& latest) const;

  // The build setting "DrevanRepositoryURL" (compile definition ORVEK_DREVAN_REPOSITORY_URL), without a trailing "/".
  static std::string defaultRepositoryURL();

 private:
  explicit DrevanUpgradeModel(Inputs inputs);
  // Stores a version answer that ended a wait and runs what follows it.
  QCoro::Task<void> agentIsBack(DrevanVersionInfo answer);

  Inputs in_;
};

}  // namespace orvek
