#include "Platform/ErrorText.h"

namespace platform {

std::string errorText(const std::exception& error) {
  const char* what = error.what();
  if (what == nullptr || *what == '\0') return kUnknownErrorText;
  return what;
}

std::string errorText(const std::exception_ptr& error) {
  if (!error) return kUnknownErrorText;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
  }
  return kUnknownErrorText;
}

std::string currentErrorText() { return errorText(std::current_exception()); }

}  // namespace platform
