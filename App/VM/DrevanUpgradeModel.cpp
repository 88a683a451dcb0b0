#include "App/VM/DrevanUpgradeModel.h"

#include <cmath>
#include <exception>

#include <QtCore/QDateTime>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/PathSegment.h"
#include "App/VM/VMLog.h"
#include "DrevanKit/APIError.h"
#include "DrevanWire/FastISO8601.h"
#include "Platform/BundleInfo.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Scheduler.h"

#ifndef ORVEK_DREVAN_REPOSITORY_URL
#define ORVEK_DREVAN_REPOSITORY_URL "https://github.com/orvek/drevan"
#endif

namespace orvek {

namespace {

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The tags of an answer whose changelog is shown: an update, and neither tag absent (an empty one counts).
bool changelogTags(const DrevanVersionInfo& info) { return info.hasUpdate && info.currentTag && info.latestTag; }

// A wait that something cut short does not end the wait for the agent: only the deadline does.
QCoro::Task<void> pause(double seconds) {
  try {
    co_await platform::sleep(platform::seconds(seconds));
  } catch (const platform::CancellationError&) {
  }
}

std::optional<QUrl> webAddress(const QString& text) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
    return std::nullopt;
  }
  return url;
}

// A failed version check as one sentence for the sheet: an agent without the route says so instead of its status.
std::string versionCheckFailureText() {
  try {
    throw;
  } catch (const DrevanKit::APIError& e) {
    const bool status = e.kind() == DrevanKit::APIError::Kind::badStatus || e.kind() == DrevanKit::APIError::Kind::httpFailure;
    if (status && (e.statusCode() == 404 || e.statusCode() == 405)) {
      return "The agent on this VM cannot report its version, so it cannot be checked for updates here.";
    }
    return platform::currentErrorText();
  } catch (...) {
    return platform::currentErrorText();
  }
}

}  // namespace

std::shared_ptr<DrevanUpgradeModel> DrevanUpgradeModel::make(Inputs inputs) {
  return std::shared_ptr<DrevanUpgradeModel>(new DrevanUpgradeModel(std::move(inputs)));
}

DrevanUpgradeModel::DrevanUpgradeModel(Inputs inputs) : in_(std::move(inputs)) {
  while (!in_.repositoryURL.empty() && in_.repositoryURL.back() == '/') in_.repositoryURL.pop_back();
}

std::string DrevanUpgradeModel::defaultRepositoryURL() {
  std::string text = platform::BundleInfo::value("DrevanRepositoryURL", ORVEK_DREVAN_REPOSITORY_URL);
  // A setting that is no absolute web address falls back to the built-in one.
  if (!webAddress(QString::fromStdString(text))) text = ORVEK_DREVAN_REPOSITORY_URL;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// ---- Version check ----

QCoro::Task<void> DrevanUpgradeModel::appear() {
  const auto self = shared_from_this();
  co_await load(true);
  co_await loadAutoUpgrade();
}

QCoro::Task<void> DrevanUpgradeModel::load(bool refresh) {
  const auto self = shared_from_this();
  isLoading.set(true);
  loadError.set(std::nullopt);
  std::optional<DrevanVersionInfo> answer;
  try {
    answer = co_await in_.api->checkAgentVersion(in_.drevanURL, refresh);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Checking the agent's version");
    loadError.set(versionCheckFailureText());
  }
  if (!answer) {
    isLoading.set(false);
    co_return;
  }
  info.set(*answer);
  isLoading.set(false);
  if (changelogTags(*answer)) co_await loadCommits(*answer->currentTag, *answer->latestTag);
}

// ---- Auto-upgrade ----

QCoro::Task<void> DrevanUpgradeModel::loadAutoUpgrade() {
  const auto self = shared_from_this();
  bool on = false;
  try {
    const auto settings = co_await in_.api->fetchAgentSettings(in_.drevanURL);
    const auto it = settings.find("auto_upgrade");
    on = it != settings.end() && it->second == "true";
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Reading the agent's settings");
  }
  autoUpgrade.set(on);
  autoUpgradeLoaded.set(true);
}

QCoro::Task<void> DrevanUpgradeModel::setAutoUpgrade(bool on) {
  const auto self = shared_from_this();
  autoUpgradeSaving.set(true);
  autoUpgrade.set(on);
  bool saved = true;
  const std::string key = "auto_upgrade";
  const std::string value = on ? "true" : "false";
  try {
    co_await in_.api->saveAgentSettings(in_.drevanURL, key, value);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Saving the agent's auto-upgrade setting");
    saved = false;
  }
  if (!saved) autoUpgrade.set(!on);
  autoUpgradeSaving.set(false);
}

// ---- Upgrade and the wait ----

QCoro::Task<void> DrevanUpgradeModel::upgrade(DrevanVersionInfo shown) {
  const auto self = shared_from_this();
  upgrading.set(true);
  upgradeError.set(std::nullopt);
  std::optional<std::string> refusal;
  try {
    co_await in_.api->upgradeAgent(in_.drevanURL, true);
  } catch (const DrevanKit::APIError& e) {
    // The agent answered and said no (or there is no agent address): nothing restarts.
    platform::logCaughtFailure(vmLog(), "Upgrading the agent");
    refusal = platform::errorText(e);
  } catch (...) {
    // The agent drops the connection as it exits for the restart: the upgrade went out.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Upgrading the agent (the connection ended)");
  }
  upgrading.set(false);
  if (refusal) {
    upgradeError.set(std::move(refusal));
    co_return;
  }
  upgradeStarted.set(true);
  restartStatusMessage.set(kUpgradingText);
  co_await waitForRestart(shown.currentTag);
}

QCoro::Task<void> DrevanUpgradeModel::waitForRestart(std::optional<std::string> oldTag) {
  const auto self = shared_from_this();
  auto& clock = in_.app.scheduler();
  co_await pause(kRestartPollSeconds);
  const auto deadline = clock.now() + platform::seconds(kRestartDeadlineSeconds);
  while (clock.now() < deadline) {
    std::optional<DrevanVersionInfo> answer;
    try {
      answer = co_await in_.api->checkAgentVersion(in_.drevanURL, true);
    } catch (...) {
      // A restarting agent does not answer yet; the poll goes on until the deadline.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(vmLog(), "Checking the restarted agent's version");
    }
    // Still the old agent: the same tag with its update pending.
    if (answer && !(answer->currentTag == oldTag && answer->hasUpdate)) {
      co_await agentIsBack(std::move(*answer));
      co_return;
    }
    co_await pause(kRestartPollSeconds);
  }
  restartStatusMessage.set(kTimedOutText);
}

QCoro::Task<void> DrevanUpgradeModel::agentIsBack(DrevanVersionInfo answer) {
  info.set(answer);
  commits.set({});
  upgradeStarted.set(false);
  if (changelogTags(answer)) co_await loadCommits(*answer.currentTag, *answer.latestTag);
  if (in_.onUpgradeComplete) in_.onUpgradeComplete();
}

// ---- Browser and changelog ----

QCoro::Task<void> DrevanUpgradeModel::upgradeBrowser() {
  const auto self = shared_from_this();
  headlessUpgrading.set(true);
  headlessError.set(std::nullopt);
  headlessSuccess.set(std::nullopt);
  std::optional<DrevanHeadlessUpgradeResult> reply;
  try {
    reply = co_await in_.api->upgradeHeadlessShell(in_.drevanURL);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Upgrading the agent's browser");
    headlessError.set(platform::currentErrorText());
  }
  if (reply && reply->status && *reply->status != "ok") {
    // The agent answered but reports a failure: that is no success, whatever message comes with it.
    headlessError.set(present(reply->message) ? *reply->message
                                              : "The browser upgrade failed (status " + *reply->status + ").");
    reply.reset();
  }
  if (reply) {
    headlessSuccess.set(reply->message ? *reply->message : std::string("Browser upgraded."));
    co_await load(true);
  }
  headlessUpgrading.set(false);
}

QCoro::Task<void> DrevanUpgradeModel::loadCommits(std::string current, std::string latest) {
  const auto self = shared_from_this();
  loadingCommits.set(true);
  std::vector<DrevanCommitInfo> list;
  try {
    list = co_await in_.api->fetchVersionChangelog(in_.drevanURL, current, latest);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Loading the agent's changelog");
    list.clear();
  }
  commits.set(std::move(list));
  loadingCommits.set(false);
}

// ---- Reinstall ----

QCoro::Task<void> DrevanUpgradeModel::installViaService(std::string vmName, DrevanVersionInfo shown) {
  const auto self = shared_from_this();
  serverInstalling.set(true);
  serverInstallError.set(std::nullopt);
  std::optional<std::string> failure;
  try {
    (void)co_await in_.api->installDrevan(vmName);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Reinstalling the agent through the service");
    failure = platform::currentErrorText();
  }
  serverInstalling.set(false);
  if (failure) {
    serverInstallError.set(std::move(failure));
    co_return;
  }
  serverInstallDone.set(true);
  co_await waitForRestart(shown.currentTag);
  const auto& now = info.peek();
  if (now && (!present(now->error) || now->hasUpdate)) serverInstallDone.set(false);
}

// ---- What the sheet shows ----

DrevanUpgradeModel::Status DrevanUpgradeModel::status(const DrevanVersionInfo& info) {
  if (info.hasUpdate) return Status::upgradeControls;
  if (present(info.error)) return Status::reinstall;
  return Status::upToDate;
}

bool DrevanUpgradeModel::showsBrowserUpgrade(const DrevanVersionInfo& info) {
  return present(info.headlessShellCurrent) && info.headlessShellUpdate;
}

bool DrevanUpgradeModel::showsBrowserUpToDate(const DrevanVersionInfo& info) {
  return present(info.headlessShellCurrent) && !info.headlessShellUpdate;
}

bool DrevanUpgradeModel::showsChangelog(const DrevanVersionInfo& info) { return changelogTags(info); }

std::string DrevanUpgradeModel::currentVersionText(const DrevanVersionInfo& info) {
  if (info.currentTag) return *info.currentTag;
  if (info.currentVersion) return *info.currentVersion;
  return "dev";
}

std::string DrevanUpgradeModel::shortSha(const std::string& sha) { return sha.size() <= 8 ? sha : sha.substr(0, 8); }

std::string DrevanUpgradeModel::formatDate(const std::string& text, const QLocale& locale, const QTimeZone& zone) {
  auto instant = DrevanWire::RFC3339Formatter(true).date(text);
  if (!instant) instant = DrevanWire::RFC3339Formatter(false).date(text);
  if (!instant) return text;
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(std::llround(instant->unixSeconds() * 1000.0)), zone);
  // The medium date: the locale's long date without the weekday and with the month's short name.
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  dateFormat.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd ")).remove(QStringLiteral(", dddd"));
  dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return (locale.toString(when.date(), dateFormat.trimmed()) + QStringLiteral(", ") +
          locale.toString(when.time(), QLocale::ShortFormat))
      .toStdString();
}

std::optional<QUrl> DrevanUpgradeModel::commitURL(const std::string& sha) const {
  const auto segment = PathSegment::encoded(sha);
  if (!segment) return std::nullopt;
  return webAddress(QString::fromStdString(in_.repositoryURL + "/commit/" + *segment));
}

std::optional<QUrl> DrevanUpgradeModel::compareURL(const std::string& current, const std::string& latest) const {
  const auto from = PathSegment::encoded(current);
  const auto to = PathSegment::encoded(latest);
  if (!from || !to) return std::nullopt;
  return webAddress(QString::fromStdString(in_.repositoryURL + "/compare/" + *from + "..." + *to));
}

}  // namespace orvek
