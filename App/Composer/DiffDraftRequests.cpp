#include "App/Composer/DiffDraftRequests.h"

namespace orvek {

std::set<std::string>& diffDraftSendRequests() {
  static std::set<std::string> requests;
  return requests;
}

}  // namespace orvek
