#pragma once

// The VM screen of one detail page. It follows the feed: whenever a value of its key changes (the target's listed
// VM record, the account's token, the selected tool tab's title, the all-accounts flag) the page takes the new
// inputs and shows them; a feed change that leaves the key equal leaves the page alone. The screen itself is the
// plain form later screens build on: the VM's name and state, the conversation it opens, the account while several
// are in view, the selected tool tab's title, the window's sidebar toggle and the composer.
//
//   auto* page = new VMDetailPane(model, target, context, slot);   // slot: the deck page, or null

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

#include "App/HomeFeed/HomeFeedVMDetail.h"
#include "App/Shell/DetailDeck.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace orvek {

class HomeFeedModel;

class VMDetailPane : public QWidget {
  Q_OBJECT
 public:
  VMDetailPane(HomeFeedModel& model, OpenedVMTarget target, HomeAccountContext context,
               std::shared_ptr<DeckSlot> slot, QWidget* parent = nullptr);

  const VMDetailInputs& inputs() const { return inputs_; }
  // How many times the page took new inputs (1 after it was made).
  int builds() const { return builds_; }
  // The slot key of a deck page: the page id of a tab's page; none for a shared page or no page.
  static std::optional<std::string> channelSlotKey(const std::shared_ptr<DeckSlot>& slot);

 private:
  void follow();
  void present(const VMDetailKey& key);

  HomeFeedModel& model_;
  OpenedVMTarget target_;
  HomeAccountContext context_;
  std::shared_ptr<DeckSlot> slot_;
  VMDetailInputs inputs_;
  int builds_ = 0;
  QToolButton* sidebarToggle_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* conversation_ = nullptr;
  QLabel* account_ = nullptr;
  QLabel* toolTitle_ = nullptr;
  QPlainTextEdit* composer_ = nullptr;
};

}  // namespace orvek
