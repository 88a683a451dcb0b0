#pragma once

// The MCP app context notes that went to the agent with a user's message, shown under its bubble: one collapsible
// note per "app_context" entry of the messages' model data, titled "Context from " + the app.

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "AppCore/Mcp/McpAppContextStore.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

namespace McpAppContextNotes {

// The notes of one message, in entry order; the JSON is parsed only when the text names "app_context".
std::vector<McpAppContext> contexts(const MessageSnapshot& message);
// The notes of all messages, message by message.
std::vector<McpAppContext> contexts(const std::vector<MessageSnapshot>& messages);

// The notes view; none when the messages carry no note. `invalidateRowSize` runs before a note opens or closes.
QWidget* make(const std::vector<MessageSnapshot>& messages, std::function<void()> invalidateRowSize,
              QWidget* parent = nullptr);

}  // namespace McpAppContextNotes

}  // namespace orvek
