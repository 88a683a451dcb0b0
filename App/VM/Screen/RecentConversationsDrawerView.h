#pragma once

// The recent-conversations drawer's widgets over its model: the header ("Recent", the All / VM filter, the close
// button), a two-column grid of conversation cards with their context menus (or the empty state), the rename prompt
// (a sheet) and the rename failure alert.
//
//   auto model = std::make_shared<RecentDrawerModel>(std::move(inputs));
//   auto* drawer = new RecentConversationsDrawerView(model, pane);   // starts loading when shown, stops when hidden
//
// The grid builds cards only for the rows in view and a screen's height around it (a long This VM list holds 250);
// scrolling builds the rows coming into reach and drops those gone out of it.
// Pull to refresh is a wheel turn or a drag past the top of the grid. Object names: "recent-drawer",
// "recent-drawer-close", "recent-drawer-filter", "recent-segment-all", "recent-segment-this-vm", "recent-card-<id>",
// "recent-drawer-empty", "conversation-rename-field", "conversation-rename-save".

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "App/VM/Screen/RecentConversationsDrawer.h"
#include "Platform/TaskScope.h"
#include "Platform/UserDefaults.h"

class QDialog;
class QMenu;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace orvek {

// One card: VM, title (two lines kept), snippet (four lines kept), age and model; the active one has an accent border.
class RecentConversationCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumHeight = 140;

  // Ages are reckoned on `clock`'s wall time.
  RecentConversationCard(RecentConversation conv, bool isActive, platform::Scheduler& clock, QWidget* parent = nullptr);
  const RecentConversation& conversation() const { return conv_; }
  bool isActive() const { return active_; }
  // The model's name shown at the card's end (none: no model shown).
  void setModelName(std::optional<std::string> name);
  const std::optional<std::string>& modelName() const { return modelName_; }

  QSize sizeHint() const override;
  // Every card's height: two title lines and four snippet lines kept, at least kMinimumHeight.
  static int preferredHeight();
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void clicked();
  void menuRequested(QPoint globalPos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  RecentConversation conv_;
  bool active_;
  platform::Scheduler& clock_;
  std::optional<std::string> modelName_;
};

class RecentConversationsDrawerView : public QWidget {
  Q_OBJECT

 public:
  explicit RecentConversationsDrawerView(std::shared_ptr<RecentDrawerModel> model, QWidget* parent = nullptr);
  ~RecentConversationsDrawerView() override;

  RecentDrawerModel& model() const { return *model_; }
  // The card menu of a conversation, built now (tests and the context menu).
  QMenu* makeCardMenu(const RecentConversation& conv, QWidget* parent);
  // The cards built now (tests).
  int builtCards() const { return static_cast<int>(cards_.size()); }
  // The rename sheet and failure alert while they are open.
  QDialog* renameSheet() const { return renameSheet_; }
  QMessageBox* renameAlert() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void nameCardModels();
  void renderHeader();
  void styleFilter();
  void renderGrid();
  void placeCards();
  void renderRename();
  void renderRenameError();
  void pullToRefresh();

  std::shared_ptr<RecentDrawerModel> model_;
  QWidget* filter_ = nullptr;
  QToolButton* allSegment_ = nullptr;
  QToolButton* vmSegment_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* grid_ = nullptr;
  std::vector<RecentConversation> shown_;
  std::map<std::size_t, QPointer<RecentConversationCard>> cards_;  // by position in shown_
  std::optional<platform::ObserverToken> catalogObserver_;  // the stored model lists
  QPointer<QDialog> renameSheet_;
  QPointer<QMessageBox> renameAlert_;
  int dragStartY_ = -1;
  bool refreshing_ = false;
  platform::TaskScope tasks_;
};

}  // namespace orvek
