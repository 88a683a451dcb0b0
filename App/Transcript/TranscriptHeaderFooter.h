#pragma once

// The first and last rows of a conversation's transcript: the header that names the conversation, its VM and the
// model in use, and the agent status row that shows what the agent is doing while it works.
//
//   header->setFields({slug, vmName, modelID, models, level});
//   statusRow->setShownState(AgentStatus::shownState(inputs));   // none: the row is empty

#include <QtWidgets/QWidget>

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/StatusPillState.h"
#include "App/Transcript/AgentStatusLine.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/QueuedMessage.h"

class QLabel;
class QVBoxLayout;

namespace orvek {

class SymbolLabel;
class ToolCallCaches;

// What the header shows; all of it comes from the conversation model.
struct ConversationHeaderFields {
  std::optional<std::string> slug;
  std::string vmName;
  std::optional<std::string> modelID;
  std::vector<DrevanWire::DrevanModelInfo> availableModels;
  std::optional<DrevanWire::ThinkingLevel> thinkingLevel;
  friend bool operator==(const ConversationHeaderFields&, const ConversationHeaderFields&) = default;
};

// The slug as a title of at most two selectable lines with the VM under it (or the VM alone, larger, without a
// slug), then the model line with the reasoning level when one is set. Displays only.
class ConversationHeaderView : public QWidget {
  Q_OBJECT

 public:
  explicit ConversationHeaderView(QWidget* parent = nullptr);
  void setFields(const ConversationHeaderFields& fields);

  QLabel* title() const { return title_; }
  QLabel* vm() const { return vm_; }
  // The model line (hidden without a model), its label and the reasoning level's symbol and label.
  QWidget* modelLine() const { return modelLine_; }
  QLabel* modelLabel() const { return modelLabel_; }
  SymbolLabel* levelSymbol() const { return levelSymbol_; }
  QLabel* levelLabel() const { return levelLabel_; }

 private:
  std::optional<ConversationHeaderFields> fields_;
  QLabel* title_;
  QLabel* vm_;
  QWidget* modelLine_;
  QLabel* modelLabel_;
  SymbolLabel* levelSymbol_;
  QLabel* levelLabel_;
};

// Holds an AgentStatusLine while there is a state to show; a line that goes and comes back starts closed.
class AgentStatusRowView : public QWidget {
  Q_OBJECT

 public:
  AgentStatusRowView(RunningToolClassifier classify, std::function<bool()> reduceMotion, QWidget* parent = nullptr);
  void setShownState(const std::optional<StatusPillState>& state);
  // The line on screen, or null.
  AgentStatusLine* line() const { return line_; }

 private:
  RunningToolClassifier classify_;
  std::function<bool()> reduceMotion_;
  QVBoxLayout* layout_;
  AgentStatusLine* line_ = nullptr;
};

// The status line's reading of a running tool use, from the tool rows' memoised classification in `caches`.
RunningToolClassifier runningToolClassifier(ToolCallCaches& caches);

}  // namespace orvek
