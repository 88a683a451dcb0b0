#pragma once

// The "On call" marks of the rows that are widgets (the feed's conversation cards): a green capsule with a phone
// beside a conversation's title while the call runs in it, and a green phone beside a VM's name while a call runs
// in any of its chats. The painted feed rows draw the same marks from the same predicates (LiveCallViewState.h).
// Without a controller, or while the call is not there, they take no room. Main thread only.
//
//   titleLine->addWidget(new LiveCallChatBadge(call, vmName, conversationID, parent));

#include <QtWidgets/QWidget>

#include <string>

#include "App/LiveCall/LiveCallViewState.h"

namespace orvek {

class LiveCallChatBadge : public QWidget {
  Q_OBJECT
 public:
  LiveCallChatBadge(LiveCallController* call, std::string vmName, std::string conversationID,
                    QWidget* parent = nullptr);
  // The row shows another conversation.
  void setChat(std::string vmName, std::string conversationID);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  LiveCallController* call_;
  std::string vmName_;
  std::string conversationID_;
};

class LiveCallVMBadge : public QWidget {
  Q_OBJECT
 public:
  LiveCallVMBadge(LiveCallController* call, std::string vmName, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LiveCallController* call_;
  std::string vmName_;
};

}  // namespace orvek
