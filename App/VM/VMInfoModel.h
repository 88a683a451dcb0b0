#pragma once

// The state and the commands of one VM's info sheet, without widgets (VMInfoView draws it). It loads the VM's record
// ("ls <vm> --json"), lets the owner set the emoji, the comment and the tags, restart or delete the VM, and drives the
// VM's sharing through its ShareViewModel; for a VM shared with the user it only loads the record.
//
//   auto info = VMInfoModel::make({.vm = row, .api = api, .onChanged = refreshList, .onDeleted = closeScreen});
//   info->appear();                      // the record, then the sharing state and the known tags (own VM)
//   info->saveComment("staging box");    // "comment dev 'staging box'", then onChanged and a reload
//
// Every VM command runs one way: it counts in `busy` and clears `errorMessage`; on success `onChanged` is called and
// the record reloads (a delete calls `onDeleted` only); a failure's text goes to `errorMessage`. `busy` is a count,
// so two overlapping commands keep it on until both end. A reload never replaces the record with a reply older than
// the one applied, and a record of another VM is never shown: the record is the listed entry of exactly this name,
// and a new VM name drops the old record before its first load. Failed sharing changes (public, private, port,
// links) land in `errorMessage` too. Commands are not tied to the sheet: each keeps the model alive to its end.
// Main thread only.

#include <QtCore/QUrl>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "App/VM/ShareViewModel.h"
#include "App/VM/VMInfoRecords.h"
#include "DrevanWire/VM.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;
using DrevanWire::VMListItem;
using DrevanWire::VMShareKind;

class VMInfoModel : public std::enable_shared_from_this<VMInfoModel> {
 public:
  struct Inputs {
    VMListItem vm;
    std::shared_ptr<APIClient> api;
    std::function<void()> onChanged;   // after every successful emoji, comment, tag or restart command
    std::function<void()> onDeleted;   // after a successful delete; may be empty
    ShareViewModel::InfoLog log;       // the remote log of the sharing model
    std::function<void(std::string)> copy;  // the clipboard (copyToClipboard when empty)
  };

  static constexpr double kCopiedSeconds = 1.5;
  // The ports the port menu offers, in order.
  static constexpr std::int64_t kPorts[] = {3000, 4000, 5000, 5173, 8000, 8080, 8888};

  static std::shared_ptr<VMInfoModel> make(Inputs inputs);

  platform::Observed<VMListItem> vm;
  platform::Observed<std::optional<VMInfoDetail>> detail;
  platform::Observed<std::optional<std::string>> detailError;
  platform::Observed<int> runningCommands{0};
  platform::Observed<std::optional<std::string>> errorMessage;
  platform::Observed<bool> restarting{false};
  platform::Observed<bool> sshCopied{false};
  platform::Observed<std::vector<TagIntegrationSummary>> tagSummaries;
  platform::Observed<std::optional<QUrl>> primaryShareURL;
  platform::Observed<bool> copied{false};
  // The link to hand to the share sheet; set when the sheet is to be shown, cleared by shareSheetShown().
  platform::Observed<std::optional<QUrl>> shareSheetURL;

  const std::shared_ptr<ShareViewModel>& share() const { return share_; }
  bool busy() const { return runningCommands.peek() > 0; }
  bool isOwn() const { return vm.peek().shareKind == VMShareKind::own; }

  // A new row from the host. Another VM name cancels the running appear task, drops the record and starts again.
  void setVM(VMListItem row);
  // The sheet came into view: loads the record, then (own VM) the sharing state and, while none are known, the
  // account's tags. A running appear task is cancelled first.
  void appear();
  // The sheet left the view: the appear task stops (commands go on).
  void disappear();
  // The record; never throws.
  QCoro::Task<void> load();
  // The refresh button: the record, then (own VM) the sharing state.
  QCoro::Task<void> refresh();

  // The commands; each starts a task and returns at once.
  void saveEmoji(std::string emoji);
  void saveComment(std::string text);
  void addTags(std::vector<std::string> tags);  // an empty list does nothing
  void removeTag(std::string tag);
  void restart();
  void deleteVM();
  void copySSHDestination(std::string destination);

  // Sharing.
  void makePublic();
  void makePrivate();
  void setPort(std::int64_t port);
  // A port chosen in the menu: nothing for the current port.
  void choosePort(std::int64_t port);
  void createLink();
  void removeLink(std::string token);
  void copyShareLink();
  void presentShareLink();
  void shareSheetShown() { shareSheetURL.set(std::nullopt); }
  // The main link when the link section shows: the public URL, else the first share link's URL.
  void refreshPrimaryShareURL();

  // Texts and rows, pure.
  struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
  };
  // The status word the details show ("unknown" for none).
  static std::string statusText(const VMListItem& vm);
  // The ports of the port menu: the fixed list, with the current port first when it is none of them.
  static std::vector<std::int64_t> portMenuPorts(std::int64_t current);
  static std::vector<Row> sharedVMRows(const VMListItem& vm);
  static std::string sharedVMFooter(const VMListItem& vm);
  // The link section's text: the main link, else the sharing URL as the service sent it.
  std::string shownLinkText() const;

  // Waits for every task the model started (tests).
  bool hasRunningTasks() const { return tasks_ > 0; }

 private:
  explicit VMInfoModel(Inputs inputs);

  using Command = std::function<QCoro::Task<void>(const APIClient& api, std::string vmName)>;
  // The edit sequence around `command`; a failure's message is the error's own description.
  void runCommand(Command command, bool isRestart, bool isDelete);
  void runShare(std::function<QCoro::Task<void>(ShareViewModel&)> change);
  void startTask(std::function<QCoro::Task<void>()> body);
  QCoro::Task<void> loadShare();
  // The URL to hand out (a link may be created for it), which becomes the main link; none when there is none.
  QCoro::Task<std::optional<QUrl>> takeShareURL();
  // After each load of the sharing state: a VM that became public shows its plain URL.
  void followShareState();
  void copyText(std::string text);
  void clearLater(platform::Observed<bool>& flag);

  std::shared_ptr<APIClient> api_;
  std::function<void()> onChanged_;
  std::function<void()> onDeleted_;
  std::function<void(std::string)> copy_;
  std::shared_ptr<ShareViewModel> share_;
  ShareViewModel::InfoLog log_;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
  std::uint64_t appearGeneration_ = 0;
  std::optional<bool> wasPublic_;
  int tasks_ = 0;
};

}  // namespace orvek
