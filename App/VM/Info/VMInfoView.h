#pragma once

// The info sheet of one VM over a VMInfoModel: the header with the emoji (its button opens the emoji popover for an
// own VM), then for a shared VM the "Shared VM" rows and footer, for an own VM the tags, the comment and the sharing
// sections; then the details (status, image, region, SSH with copy), the restart and delete buttons of an own VM, the
// red row of a failed command ("vm-info-error") and the grey row of a failed first load ("vm-info-detail-error").
// The refresh button ("vm-info-refresh") and F5 load the record and the sharing state again. Confirmations are
// window-modal message boxes; the add-tag sheet, port picker and share sheet are sheets over it.
//
//   auto* info = VMInfoView::make(row, api, onChanged, onDeleted, log, parent);   // the host's one entry point
//   info->setVM(updatedRow);                                                     // after the host's list refresh

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/VM/VMInfoModel.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class QScrollArea;

namespace orvek {

class AddTagSheet;
class ElidingLabel;
class EmojiBadge;
class EmojiPopover;
class InfoSection;
class InlineCommentField;
class StatusDot;
struct PopUpItem;

class VMInfoView : public QWidget {
  Q_OBJECT

 public:
  explicit VMInfoView(std::shared_ptr<VMInfoModel> model, QWidget* parent = nullptr);
  ~VMInfoView() override;

  // The sheet of `vm` on `api`: what a host (the VM screen's info pane, a menu) builds.
  static VMInfoView* make(VMListItem vm, std::shared_ptr<APIClient> api, std::function<void()> onChanged,
                          std::function<void()> onDeleted, ShareViewModel::InfoLog log, QWidget* parent = nullptr);

  const std::shared_ptr<VMInfoModel>& model() const { return model_; }
  void setVM(VMListItem vm) { model_->setVM(std::move(vm)); }

  // What the buttons open (also for tests).
  void openEmojiEditor();
  void openAddTag();
  void confirmRestart();
  void confirmDelete();
  void confirmPublic();
  void showPortMenu();
  void openPortPicker();
  // The port menu's rows for the current port.
  std::vector<PopUpItem> portMenuItems();
  EmojiPopover* emojiPopover() const;
  AddTagSheet* addTagSheet() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildHeader(QVBoxLayout* column);
  void buildOwnSections(QVBoxLayout* column);
  void buildSharing(QVBoxLayout* column);
  void buildDetails(QVBoxLayout* column);
  void render();
  void renderTags(const std::vector<std::string>& tags);
  void renderLinks();
  void renderShared(const VMListItem& vm);
  void presentShareSheet(const QUrl& url);

  std::shared_ptr<VMInfoModel> model_;
  QAbstractButton* headerButton_ = nullptr;
  EmojiBadge* emoji_ = nullptr;
  ElidingLabel* name_ = nullptr;
  InfoSection* shared_ = nullptr;
  QVBoxLayout* sharedRows_ = nullptr;
  InfoSection* tags_ = nullptr;
  QVBoxLayout* tagRows_ = nullptr;
  QLabel* noTags_ = nullptr;
  QPushButton* addTag_ = nullptr;
  InfoSection* comment_ = nullptr;
  InlineCommentField* commentField_ = nullptr;
  InfoSection* sharingLoading_ = nullptr;
  InfoSection* sharingUnavailable_ = nullptr;
  QLabel* sharingUnavailableText_ = nullptr;
  QWidget* sharing_ = nullptr;
  InfoSection* publicSection_ = nullptr;
  QCheckBox* public_ = nullptr;
  QPushButton* port_ = nullptr;
  QLabel* portNumber_ = nullptr;
  InfoSection* linkSection_ = nullptr;
  ElidingLabel* link_ = nullptr;
  QToolButton* copyLink_ = nullptr;
  QToolButton* shareLink_ = nullptr;
  InfoSection* linksSection_ = nullptr;
  QVBoxLayout* linkRows_ = nullptr;
  QPushButton* createLink_ = nullptr;
  StatusDot* statusDot_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* imageRow_ = nullptr;
  ElidingLabel* image_ = nullptr;
  QWidget* regionRow_ = nullptr;
  QLabel* region_ = nullptr;
  QWidget* sshRow_ = nullptr;
  ElidingLabel* ssh_ = nullptr;
  QToolButton* copySSH_ = nullptr;
  InfoSection* actions_ = nullptr;
  QPushButton* restart_ = nullptr;
  QProgressBar* restartProgress_ = nullptr;
  QPushButton* delete_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* detailErrorRow_ = nullptr;
  QLabel* detailError_ = nullptr;
  std::vector<std::string> shownTags_;
  std::optional<ShareInfo> shownLinks_;
  std::optional<VMListItem> shownShared_;
  std::shared_ptr<ShareViewModel> observedShare_;
};

}  // namespace orvek
