/*
 * Builds the text forms that identify a tab's tool or document, and looks up the event monitors
 * through the app's services.
 */
#include "App/Workspace/WindowRoles.h"

#include "App/Services/AppServices.h"

namespace orvek {

namespace {

std::string optionalText(const std::optional<std::string>& text) { return text.value_or(std::string()); }

}  // namespace

std::string toolTabKey(const Tab& tab) {
  // Separators stay when parts are absent: repoCwd "/src" and diffCommit "abc" without diffTo give
  // the id followed by "|/src|abc|".
  return tabIDString(tab.id) + "|" + optionalText(tab.repoCwd) + "|" + optionalText(tab.diffCommit) + "|" +
         optionalText(tab.diffTo);
}

std::string viewedContentText(const ViewedContent& content) {
  if (const auto* html = content.asHtml()) return "html(" + html->key + ")";
  const auto& file = *content.asRemoteFile();
  return "remoteFile(" + file.url + ", " + file.name + ")";
}

platform::AppEventMonitors* WindowBasics::eventMonitors() const {
  const AppServices* app = appServices();
  return app ? app->shell.eventMonitors : nullptr;
}

}  // namespace orvek
