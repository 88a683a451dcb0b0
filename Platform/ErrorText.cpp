#include "Platform/ErrorText.h"

#include "Platform/Failure.h"
#include "Platform/Json.h"

namespace platform {

std::string errorText(const std::exception& error) {
  // A decoder's account of a reply (a key missing, a value of another type) says nothing the user can act on.
  if (dynamic_cast<const JsonError*>(&error) != nullptr) return kUnreadableDataText;
  const char* what = error.what();
  if (what == nullptr || *what == '\0') return kUnknownErrorText;
  // A reply's body given as the error (JSON, markup, several lines of it) is for the log only.
  std::string_view text(what);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return kUnknownErrorText;
  if (text.front() == '{' || text.front() == '[' || text.front() == '<' || text.find_first_of("\r\n") != text.npos) {
    return kUnreadableDataText;
  }
  return what;
}

std::string errorText(const std::exception_ptr& error) {
  if (const auto* e = exceptionAs<std::exception>(error)) return errorText(*e);
  return kUnknownErrorText;
}

std::string currentErrorText() { return errorText(std::current_exception()); }

std::optional<std::string> plainSentence(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 200) return std::nullopt;
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const char first = text.front();
  if (first == '{' || first == '[' || first == '<' || first == '"') return std::nullopt;
  if (text.find("://") != std::string_view::npos && text.find(' ') == std::string_view::npos) return std::nullopt;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return std::string(text);
}

}  // namespace platform
