#pragma once

// The broker between MCP app views that offer text into a conversation's composer and the composers shown for that
// conversation. An app offers a text; a registered composer fills its field with it and later settles the offer as
// sent or not sent, which answers the app. The app's one broker lives in AppServices (`mcpViewDrafts`). Main thread
// only.
//
//   McpViewDrafts& drafts = *services.mcpViewDrafts;
//   drafts.registerComposer(key, composerID, [row] { return row->isViewDraftBusy(); });
//   bool sent = co_await drafts.awaitOffer(key, session, "files.browse", "Try this");   // throws Unavailable
//   drafts.draft(key)->settle(true);                                              // the composer, once sent
//   drafts.withdraw(session);                                                     // a closing app session

#include <QtCore/QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Observation.h"

namespace orvek {

class McpViewDrafts {
 public:
  // Why an offer was refused: "The conversation's text box isn't showing." or "The text box is busy; try again
  // later.".
  class Unavailable : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct Draft {
    int id = 0;
    std::string conversation;
    std::string source;
    std::string text;
    const void* owner = nullptr;  // the app session that offered it
    // The field text before and after a composer filled the offer; none until one did.
    std::optional<std::pair<std::string, std::string>> filled;
    // The composer that holds the filled offer; none once it went (a composer shown again takes the offer up).
    QUuid filledBy;
    bool sending = false;
    std::optional<bool> sent;

    // Records once whether the text was sent, answers the app and withdraws the draft when it is still pending.
    void settle(bool wasSent);

   private:
    friend class McpViewDrafts;
    std::function<void(bool)> answer;
    McpViewDrafts* broker = nullptr;
  };

  McpViewDrafts() = default;
  McpViewDrafts(const McpViewDrafts&) = delete;
  McpViewDrafts& operator=(const McpViewDrafts&) = delete;
  ~McpViewDrafts();

  // The conversation's pending draft (none for no key); reading it observes the pending drafts.
  std::shared_ptr<Draft> draft(const std::optional<std::string>& conversation) const;
  void registerComposer(const std::string& conversation, QUuid owner, std::function<bool()> busy);
  // Also lets go of the conversation's offer when this composer holds it.
  void unregisterComposer(const std::string& conversation, QUuid owner);
  bool hasComposer(const std::string& conversation) const;

  // Offers a text; the answer comes later through `answer`. Refused with the text shown to the app when no composer
  // shows the conversation, or one is busy; a pending earlier offer is settled as not sent.
  std::optional<std::string> offer(const std::string& conversation, std::string source, std::string text,
                                   std::function<void(bool sent)> answer, const void* owner = nullptr);
  // The same, waiting for the answer: true when the user sent the text. Throws Unavailable when refused.
  QCoro::Task<bool> awaitOffer(std::string conversation, const void* owner, std::string source, std::string text);

  // Settles every open draft of `owner` as not sent.
  void withdraw(const void* owner);

  // The offered text alone into a blank field; otherwise the field without its trailing blanks, a blank line and
  // the offer.
  static std::string mergedText(const std::string& composerText, const std::string& offered);

 private:
  platform::Observed<std::map<std::string, std::shared_ptr<Draft>>> pending_;
  std::map<std::string, std::map<QUuid, std::function<bool()>>> composers_;
  int lastID_ = 0;
};

// Whether the text, after leading spaces and invisible characters, begins with "!" or "/": the composer's test of
// its own field (an MCP app's message is tested with the stricter McpAppText rule).
bool isCommandText(const std::string& text);

}  // namespace orvek
