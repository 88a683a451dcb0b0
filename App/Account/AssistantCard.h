#pragma once

// The home-feed card of the assistant conversation: its title with the unread mark, background activity, age, the
// latest snippet and, with several accounts, the account it belongs to. Clicking it opens the conversation.

#include <QtWidgets/QFrame>

#include <functional>
#include <optional>
#include <string>

#include "App/Networking/API/VMValues.h"
#include "Platform/Instant.h"

namespace orvek {

class BackgroundActivityBadge;
class UnreadTitle;

class AssistantCardModel {
 public:
  AssistantCardModel(RecentConversation conv, std::optional<std::string> accountLabel)
      : conv_(std::move(conv)), accountLabel_(std::move(accountLabel)) {}

  const RecentConversation& conv() const { return conv_; }
  // The conversation's title when it has one that is not blank, else "Assistant".
  std::string title() const;
  // The snippet trimmed and on one line; empty without one.
  std::string snippet() const;
  // "<account> · <age>" or the age alone without an account label.
  std::string metadata(platform::Instant now) const;

 private:
  RecentConversation conv_;
  std::optional<std::string> accountLabel_;
};

class AssistantCard : public QFrame {
  Q_OBJECT

 public:
  AssistantCard(RecentConversation conv, std::optional<std::string> accountLabel = std::nullopt,
                QWidget* parent = nullptr);

  const AssistantCardModel& model() const { return model_; }
  // Called with the conversation when the card is clicked.
  void setOnOpen(std::function<void(const RecentConversation&)> onOpen) { onOpen_ = std::move(onOpen); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void open();

  AssistantCardModel model_;
  std::function<void(const RecentConversation&)> onOpen_;
};

}  // namespace orvek
