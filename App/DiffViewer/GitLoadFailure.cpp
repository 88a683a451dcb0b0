#include "App/DiffViewer/GitLoadFailure.h"

#include <optional>

#include "Platform/ErrorText.h"
#include "Platform/Failure.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"

namespace orvek {

std::string gitFailureReason(std::string_view where) {
  platform::logCaughtFailure(platform::Logger("git-load"), where);
  std::optional<std::string> reason;
  try {
    throw;
  } catch (const platform::JsonError&) {
    // The decoder's words name the keys and paths of the reply: they are for the log only.
  } catch (...) {
    reason = platform::plainSentence(platform::currentErrorText());
  }
  return reason.value_or("The agent's reply could not be read.");
}

}  // namespace orvek
