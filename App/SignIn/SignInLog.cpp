/*
 * Each logger is a function-local static, built on the first call and reused afterwards.
 */
#include "App/SignIn/SignInLog.h"

namespace orvek {

const platform::Logger& authLog() {
  static const platform::Logger log("AuthManager");
  return log;
}

const platform::Logger& sessionStoreLog() {
  static const platform::Logger log("AccountSessionStore");
  return log;
}

}  // namespace orvek
