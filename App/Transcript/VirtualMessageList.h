#pragma once

// The transcript of a conversation screen: the virtual list fed from the conversation model, the scroll-to-bottom
// button over its bottom trailing corner while the end is out of sight, the keyboard commands of the window while
// it is on screen, and the reactions to sending (scroll to the end, follow the own message's row) and to the table
// of contents.
//
//   auto* list = new VirtualMessageList(model, services, keys, tools, content, parent, {pending, preview, queue});
//   list->showTocEntry("transcript-header");      // the table of contents' top entry

#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>

#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolGroupCall.h"
#include "App/Transcript/TranscriptHeaderFooter.h"
#include "App/Transcript/VirtualTranscriptList.h"

class QToolButton;

namespace orvek {

class ChannelViewModel;
class ReevalCounters;
class TranscriptKeys;

// The footer's rows around the agent status row the list makes itself (the list takes them; each may be null): the
// first message still being sent, the messages sent into the open conversation that it does not show yet, the
// streamed reply so far and the queued messages.
struct TranscriptFooterRows {
  QWidget* pendingFirstMessage = nullptr;
  QWidget* pendingSends = nullptr;
  QWidget* streamingPreview = nullptr;
  QWidget* queuedGhosts = nullptr;
};

class VirtualMessageList : public QWidget {
  Q_OBJECT

 public:
  // `keys` may be null (no keyboard commands); `toolDetails` is what the tool-detail sheet is built with (the rows'
  // own environment; required, the list keeps it); `content` none: plainTranscriptRowContent().
  VirtualMessageList(std::shared_ptr<ChannelViewModel> model, VirtualTranscriptServices services, TranscriptKeys* keys,
                     std::shared_ptr<const ToolCallEnvironment> toolDetails,
                     std::optional<TranscriptRowContent> content = std::nullopt, QWidget* parent = nullptr,
                     TranscriptFooterRows footerRows = {});
  ~VirtualMessageList() override;

  VirtualTranscriptList* list() const { return list_; }
  ConversationHeaderView* header() const { return header_; }
  AgentStatusRowView* statusRow() const { return statusRow_; }
  // The presenter of the sheets the rows ask for.
  MessageSheetPresenter& sheets() { return sheets_; }
  QToolButton* scrollToBottomButton() const { return bottomButton_; }
  // Shows a table-of-contents target: "transcript-header" (top), "" (bottom), a row id or a message id.
  void showTocEntry(const std::string& targetID);
  // Shows the row that holds a message.
  void jumpToMessage(const std::string& messageID);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void feed();
  void styleBottomButton();
  void registerKeys();

  std::shared_ptr<ChannelViewModel> model_;
  std::shared_ptr<const ToolCallEnvironment> toolDetails_;
  MessageSheetPresenter sheets_;
  TranscriptKeys* keys_;
  ReevalCounters* counters_;
  QUuid keysToken_ = QUuid::createUuid();
  ToolCallCaches toolCalls_;
  ConversationHeaderView* header_ = nullptr;
  AgentStatusRowView* statusRow_ = nullptr;
  VirtualTranscriptList* list_;
  QToolButton* bottomButton_ = nullptr;
  std::optional<std::int64_t> lastSendTick_;
  std::optional<std::string> lastOwnSendRow_;
  bool observing_ = false;
};

}  // namespace orvek
