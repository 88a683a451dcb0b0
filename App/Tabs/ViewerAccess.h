#pragma once

// The access a viewer tab's downloads may use: the token of the tab's account and the origins it may be sent to (the
// account's service and agent servers).

#include <QtCore/QUrl>

#include <string>
#include <vector>

namespace orvek {

struct ViewerAccess {
  std::string token;
  std::vector<QUrl> origins;
};

}  // namespace orvek
