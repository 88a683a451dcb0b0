#pragma once

// The VM screen's diff mode: the diff viewer of the conversation the mode is bound to (and of its commit alone when
// one was picked), on the chat's agent, in the chat's folder, embedded in the window (it takes the window's plain
// diff keys while it shows). Comments go to that conversation's draft, and its back link returns to the chat. A new
// binding (another conversation, another commit, another agent) brings a new viewer; a viewer made before the chat
// knew its folder is made again once the folder is known. While the agent is unknown a progress indicator waits in
// its place. The pane belongs to one VM: while the screen shows another VM it stays as it was.
//
//   panes.diff = [&](VMDetailModel& detail, QWidget* parent) { return new VMDiffModePane(detail, services, parent); };

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

namespace platform {
class AppEventMonitors;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace orvek {

class APIClient;
class DiffDraftSendRequests;
class LocalDraftStore;
class RowCache;
class ChannelViewModel;
class TolverDiffViewerView;
class VMDetailModel;

class VMDiffModePane : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    std::shared_ptr<APIClient> api;
    // The screen's chat: its agent, folder, slug and home folder.
    std::shared_ptr<ChannelViewModel> chat;
    platform::UserDefaults* settings = nullptr;
    platform::NotificationCenter* notifications = nullptr;
    platform::AppEventMonitors* eventMonitors = nullptr;
    // The app's finished diff rows; none: each file keeps only its own.
    std::shared_ptr<RowCache> rowCache;
    // The app's diff send requests (AppServices::conversations.diffDraftSends).
    std::shared_ptr<DiffDraftSendRequests> diffDraftSends;
    // The app's drafts store (AppServices::conversations.drafts), where the chat's draft takes review comments.
    std::shared_ptr<LocalDraftStore> drafts;
  };

  VMDiffModePane(VMDetailModel& detail, Services services, QWidget* parent = nullptr);
  ~VMDiffModePane() override;

  // The viewer shown now (none while the agent is unknown).
  TolverDiffViewerView* viewer() const { return viewer_; }

 private:
  struct Binding {
    std::string agentURL;
    std::optional<std::string> conversationID;
    std::optional<std::string> commit;
    friend bool operator==(const Binding&, const Binding&) = default;
  };

  void render();
  std::optional<std::string> directory(const Binding& binding) const;
  void build(const Binding& binding, const std::optional<std::string>& cwd);

  VMDetailModel& detail_;
  Services services_;
  const std::string vmName_;
  std::optional<Binding> binding_;
  bool builtWithoutDirectory_ = false;
  int viewerBuilds_ = 0;
  QWidget* waiting_ = nullptr;
  TolverDiffViewerView* viewer_ = nullptr;
};

}  // namespace orvek
