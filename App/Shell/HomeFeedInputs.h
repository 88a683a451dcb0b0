#pragma once

// What the home feed of a window is made from: the account's services, the account manager, the push manager and
// the app's services. The signed-in root fills one for its account and hands it to the window content.

#include <memory>

#include "App/SignIn/AccountServices.h"

namespace orvek {

class AuthManager;
class PushManager;
struct AppServices;

struct HomeFeedInputs : AccountServices {
  std::shared_ptr<AuthManager> auth;
  std::shared_ptr<PushManager> pushManager;
  const AppServices* app = nullptr;
};

}  // namespace orvek
