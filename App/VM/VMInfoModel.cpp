/*
 * Loads and changes one VM for its info sheet and publishes the results through observed fields.
 * Appearing loads the details, then, for the user's own VM, the sharing state and the known tags.
 * Changes to the VM go through one command path that reports failure or notifies the host and
 * reloads; sharing changes go through another that works on a separate sharing model. Counters and
 * a comparison of sharing model pointers discard results that arrive after the sheet has moved on,
 * so code that resumes after a wait has to check them before it writes.
 */
#include "App/VM/VMInfoModel.h"

#include <algorithm>
#include <exception>

#include "App/Networking/API/APIClient.h"
#include "App/Networking/Clipboard.h"
#include "App/VM/VMLog.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// Strict parsing rejects malformed text instead of repairing it, so callers get either a usable
// URL or none.
std::optional<QUrl> parsedURL(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

// Tasks call shared_from_this(), which needs an owning shared pointer, so instances have to be
// created here.
std::shared_ptr<VMInfoModel> VMInfoModel::make(Inputs inputs) {
  return std::shared_ptr<VMInfoModel>(new VMInfoModel(std::move(inputs)));
}

// Members are initialized in their declaration order, not in the order listed here. The sharing
// model reads api_, so api_ must be declared before share_. It also takes a copy of the log, which
// has to happen before the log is moved into log_.
VMInfoModel::VMInfoModel(Inputs inputs)
    : vm(inputs.vm),
      api_(std::move(inputs.api)),
      onChanged_(std::move(inputs.onChanged)),
      onDeleted_(std::move(inputs.onDeleted)),
      copy_(std::move(inputs.copy)),
      share_(ShareViewModel::make(inputs.vm.vmName, api_, inputs.log)),
      log_(std::move(inputs.log)) {}

void VMInfoModel::startTask(std::function<QCoro::Task<void>()> body) {
  ++tasks_;
  // Task bodies capture a bare `this`; the shared pointer held beside them is what keeps the model
  // alive. Failures end here, in the log, so a body that has something to show the user must catch
  // its own errors first.
  platform::TaskHandle<void>::start([self = shared_from_this(), body = std::move(body)]() -> QCoro::Task<void> {
    try {
      co_await body();
    } catch (...) {
      platform::logCaughtFailure(vmLog(), "A VM info task");
    }
    --self->tasks_;
  });
}

void VMInfoModel::setVM(VMListItem row) {
  // Compared before the row is moved into the observed field. An update under the same name only
  // replaces the row and triggers no load.
  const bool renamed = row.vmName != vm.peek().vmName;
  vm.set(std::move(row));
  if (!renamed) return;
  // Nothing of the previous VM stays on screen under the new name: its record, sharing and pending loads go.
  ++appearGeneration_;
  // Marks every load started so far as outdated. With 3 loads started, both counters become 4: a
  // late reply to load 3 is dropped, and the load begun by appear() gets 5 and can apply.
  loadApplied_ = ++loadsStarted_;
  detail.set(std::nullopt);
  detailError.set(std::nullopt);
  primaryShareURL.set(std::nullopt);
  wasPublic_.reset();
  share_ = ShareViewModel::make(vm.peek().vmName, api_, log_);
  appear();
}

void VMInfoModel::appear() {
  const auto generation = ++appearGeneration_;
  startTask([this, generation]() -> QCoro::Task<void> {
    co_await load();
    // disappear(), a rename or a newer appearance may have run during the wait, so the generation
    // is checked after each step. A VM that is not the user's own stops here, without sharing
    // state or known tags.
    if (generation != appearGeneration_ || !isOwn()) co_return;
    co_await loadShare();
    // Known tags are fetched only while the list is empty; once filled, later appearances reuse
    // it.
    if (generation != appearGeneration_ || !tagSummaries.peek().empty() || !api_) co_return;
    try {
      auto summaries = co_await api_->fetchIntegrations();
      if (generation == appearGeneration_) tagSummaries.set(std::move(summaries));
    } catch (...) {
      // The add-tag sheet then offers no known tags; the next appearance asks again.
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(vmLog(), "Loading the known tags");
    }
  });
}

// Stops the appearance sequence at its next check. A details load already under way still applies
// its result, since load() looks only at its own counters.
void VMInfoModel::disappear() { ++appearGeneration_; }

QCoro::Task<void> VMInfoModel::load() {
  // Keeps the model alive across the wait even when the caller holds no reference. The name is
  // copied for the same wait, because the row may be replaced meanwhile.
  const auto self = shared_from_this();
  const auto started = ++loadsStarted_;
  const std::string name = vm.peek().vmName;
  std::optional<VMInfoDetail> found;
  std::optional<std::string> failure;
  try {
    if (!api_) throw std::runtime_error("The account is not signed in.");
    const QByteArray body = co_await api_->exec(vmInfoCommandLine(name));
    found = decodeVMInfoList(body).entry(name);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Loading the VM's details");
    failure = platform::currentErrorText();
  }
  // A reply older than the one applied (or of a VM the sheet no longer shows) changes nothing.
  if (started <= loadApplied_) co_return;
  // A failure leaves the details already shown in place. It does not advance loadApplied_ either,
  // so an earlier load still in flight may yet deliver its result and clear the error.
  if (failure) {
    detailError.set(std::move(failure));
    co_return;
  }
  loadApplied_ = started;
  detail.set(std::move(found));
  detailError.set(std::nullopt);
}

QCoro::Task<void> VMInfoModel::loadShare() {
  // The local pointer keeps this sharing model alive while it loads. If a rename has replaced
  // share_ meanwhile, the comparison fails and the result is ignored.
  const auto share = share_;
  co_await share->load();
  if (share == share_) followShareState();
}

QCoro::Task<void> VMInfoModel::refresh() {
  const auto self = shared_from_this();
  co_await load();
  if (isOwn()) co_await loadShare();
}

// Shared path of the VM commands. Success notifies the host and then reloads the details; a
// failure only sets the error text; a successful delete calls onDeleted_ alone, since there is no
// VM left to reload.
void VMInfoModel::runCommand(Command command, bool isRestart, bool isDelete) {
  startTask([this, command = std::move(command), isRestart, isDelete]() -> QCoro::Task<void> {
    if (isRestart) restarting.set(true);
    // A count rather than a flag, so that of two overlapping commands the first to finish brings
    // it from 2 to 1 and the sheet still counts as busy.
    runningCommands.set(runningCommands.peek() + 1);
    errorMessage.set(std::nullopt);
    std::optional<std::string> failure;
    try {
      if (!api_) throw std::runtime_error("The account is not signed in.");
      co_await command(*api_, vm.peek().vmName);
    } catch (...) {
      platform::rethrowIfCancelled();
      platform::logCaughtFailure(vmLog(), "A VM command of the info sheet");
      failure = platform::currentErrorText();
    }
    if (failure) {
      errorMessage.set(std::move(failure));
    } else if (isDelete) {
      if (onDeleted_) onDeleted_();
    } else {
      if (onChanged_) onChanged_();
      co_await load();
    }
    runningCommands.set(runningCommands.peek() - 1);
    if (isRestart) restarting.set(false);
  });
}

void VMInfoModel::saveEmoji(std::string emoji) {
  runCommand([emoji = std::move(emoji)](const APIClient& api, std::string name) { return api.setVMEmoji(name, emoji); },
             false, false);
}

void VMInfoModel::saveComment(std::string text) {
  runCommand([text = std::move(text)](const APIClient& api, std::string name) { return api.setVMComment(name, text); },
             false, false);
}

void VMInfoModel::addTags(std::vector<std::string> tags) {
  // An empty choice sends no command, so the host is not notified and nothing reloads.
  if (tags.empty()) return;
  runCommand([tags = std::move(tags)](const APIClient& api, std::string name) { return api.addVMTag(name, tags); },
             false, false);
}

void VMInfoModel::removeTag(std::string tag) {
  runCommand([tag = std::move(tag)](const APIClient& api, std::string name) { return api.removeVMTag(name, {tag}); },
             false, false);
}

void VMInfoModel::restart() {
  runCommand([](const APIClient& api, std::string name) { return api.restartVM(std::move(name)); }, true, false);
}

void VMInfoModel::deleteVM() {
  runCommand([](const APIClient& api, std::string name) { return api.deleteVM(std::move(name)); }, false, true);
}

void VMInfoModel::copyText(std::string text) {
  if (copy_) copy_(std::move(text));
  else copyToClipboard(std::move(text));
}

void VMInfoModel::clearLater(platform::Observed<bool>& flag) {
  flag.set(true);
  // The flag is captured by reference and must outlive the wait. The callers pass fields of this
  // model, which the task itself keeps alive.
  startTask([&flag]() -> QCoro::Task<void> {
    try {
      co_await platform::sleep(platform::seconds(kCopiedSeconds), platform::CancellationToken());
    } catch (...) {
      // Cancelled: the mark goes all the same.
    }
    flag.set(false);
  });
}

void VMInfoModel::copySSHDestination(std::string destination) {
  copyText(std::move(destination));
  clearLater(sshCopied);
}

// ---- Sharing ----

void VMInfoModel::runShare(std::function<QCoro::Task<void>(ShareViewModel&)> change) {
  startTask([this, change = std::move(change)]() -> QCoro::Task<void> {
    // The change runs on the sharing model current at the start. If the sheet has switched to
    // another VM by the end, neither the link nor the error of the old one is taken over.
    const auto share = share_;
    errorMessage.set(std::nullopt);
    co_await change(*share);
    if (share != share_) co_return;
    followShareState();
    // The sharing model keeps the failure of its change; the sheet shows it in its red row.
    if (const auto& failed = share->error.peek()) errorMessage.set(*failed);
  });
}

void VMInfoModel::makePublic() {
  runShare([](ShareViewModel& share) { return share.setPublic(true, true); });
}

void VMInfoModel::makePrivate() {
  runShare([](ShareViewModel& share) { return share.setPublic(false, false); });
}

void VMInfoModel::setPort(std::int64_t port) {
  runShare([port](ShareViewModel& share) { return share.setPort(port); });
}

void VMInfoModel::choosePort(std::int64_t port) {
  // Choosing the port already in use sends nothing. While the sharing state is not loaded there is
  // nothing to compare with, so the request goes out.
  const auto& info = share_->info.peek();
  if (info && info->port == port) return;
  setPort(port);
}

void VMInfoModel::createLink() {
  runShare([](ShareViewModel& share) { return share.addLink(); });
}

void VMInfoModel::removeLink(std::string token) {
  runShare([token = std::move(token)](ShareViewModel& share) { return share.removeLink(token); });
}

QCoro::Task<std::optional<QUrl>> VMInfoModel::takeShareURL() {
  const auto self = shared_from_this();
  const auto share = share_;
  auto url = co_await share->shareURL();
  if (share != share_) co_return std::nullopt;  // the sheet shows another VM by now
  // Comes before the assignment below because it may pick a primary link itself; the URL just
  // obtained has to win.
  followShareState();
  if (url) primaryShareURL.set(*url);
  co_return url;
}

void VMInfoModel::copyShareLink() {
  startTask([this]() -> QCoro::Task<void> {
    const auto url = co_await takeShareURL();
    if (!url) co_return;
    copyText(url->toString(QUrl::FullyEncoded).toStdString());
    clearLater(copied);
  });
}

void VMInfoModel::presentShareLink() {
  startTask([this]() -> QCoro::Task<void> {
    if (const auto url = co_await takeShareURL()) shareSheetURL.set(*url);
  });
}

// A public VM shows its plain URL. A private one, or one whose URL does not parse, shows the link
// built from its first token. With neither available, the previous value stays.
void VMInfoModel::refreshPrimaryShareURL() {
  const auto& info = share_->info.peek();
  if (!info) return;
  if (share_->isPublic()) {
    if (auto url = parsedURL(info->url)) {
      primaryShareURL.set(std::move(url));
      return;
    }
  }
  if (!info->links.empty()) {
    if (auto url = shareLinkURL(info->url, info->links.front().token)) primaryShareURL.set(std::move(url));
  }
}

// Compares the sharing state with the one last seen. The first loaded state picks a link; later,
// only a turn from private to public replaces it, with the plain URL. Turning private or changing
// the port leaves the link alone. Until the state has loaded, wasPublic_ stays unset, so the first
// real state still counts as the first.
void VMInfoModel::followShareState() {
  const bool isPublic = share_->isPublic();
  if (!share_->info.peek()) return;
  if (!wasPublic_) {
    // The link section shows for the first time.
    wasPublic_ = isPublic;
    refreshPrimaryShareURL();
    return;
  }
  if (isPublic && !*wasPublic_) primaryShareURL.set(parsedURL(share_->info.peek()->url));
  wasPublic_ = isPublic;
}

// Falls back to the sharing state's URL text while no primary link is set, and to an empty string
// before that state has loaded.
std::string VMInfoModel::shownLinkText() const {
  if (const auto& url = primaryShareURL.peek()) return url->toString(QUrl::FullyEncoded).toStdString();
  const auto& info = share_->info.peek();
  return info ? info->url : std::string();
}

// ---- Texts ----

std::string VMInfoModel::statusText(const VMListItem& vm) { return vm.status.empty() ? "unknown" : vm.status; }

std::vector<std::int64_t> VMInfoModel::portMenuPorts(std::int64_t current) {
  std::vector<std::int64_t> ports(std::begin(kPorts), std::end(kPorts));
  // A current port outside the fixed list goes to the front, so the menu can always show it; one
  // already listed is not repeated.
  if (std::find(ports.begin(), ports.end(), current) == ports.end()) ports.insert(ports.begin(), current);
  return ports;
}

// The owner and tag rows appear only when there is something to show. Tags "db" and "web" give
// "Tags" with "#db #web"; "db" alone gives "Tag" with "#db".
std::vector<VMInfoModel::Row> VMInfoModel::sharedVMRows(const VMListItem& vm) {
  std::vector<Row> rows;
  if (vm.ownerEmail) rows.push_back({"Owner", *vm.ownerEmail});
  rows.push_back({"Access", vm.hasShellAccess ? "Root" : "Web only"});
  if (!vm.tags.empty()) {
    std::string tags;
    for (const auto& tag : vm.tags) tags += (tags.empty() ? "#" : " #") + tag;
    rows.push_back({vm.tags.size() == 1 ? "Tag" : "Tags", tags});
  }
  return rows;
}

std::string VMInfoModel::sharedVMFooter(const VMListItem& vm) {
  const std::string owner = vm.ownerEmail ? *vm.ownerEmail : std::string("The owner");
  if (vm.hasShellAccess) {
    return owner + " shared this VM with you. Only they can rename it, edit its tags, or change who it's shared with.";
  }
  return owner +
         " shared this VM with you for web access only. Chat and the terminal need root access \u2014 ask them if you "
         "need it.";
}

}  // namespace orvek
