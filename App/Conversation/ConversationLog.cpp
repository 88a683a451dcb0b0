/*
 * Builds the shared "conversation" logger on first call and keeps it.
 */
#include "App/Conversation/ConversationLog.h"

namespace orvek {

const platform::Logger& conversationLog() {
  static const platform::Logger log("conversation");
  return log;
}

}  // namespace orvek
