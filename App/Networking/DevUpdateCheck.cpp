/*
 * Decodes the latest-build description and sets up the state an update check starts from.
 */
#include "App/Networking/DevUpdateCheck.h"

#include "Platform/Json.h"
#include "Platform/MainQueue.h"

namespace orvek {

void fromJson(const platform::JsonValue& json, DevLatestBuild& out) {
  const platform::JsonObject object = json.object();
  // Fields are gathered in a local and moved out last, so a decode that throws midway leaves the
  // caller's value untouched.
  DevLatestBuild build;
  build.buildNumber = object.required<std::int64_t>("buildNumber");
  build.shortSHA = object.required<std::string>("shortSHA");
  build.subject = object.required<std::string>("subject");
  auto urlValue = object.member("installURL");
  if (!urlValue) object.failKeyNotFound("installURL");
  const std::string text = urlValue->string();
  auto url = WebURL::parse(text);
  // Empty text is refused even if it parses; the failure must not return, because the next step
  // dereferences the URL.
  if (!url || text.empty()) urlValue->failDataCorrupted("Invalid URL string.");
  build.installURL = std::move(*url);
  out = std::move(build);
}

// Only the address of the defaults is kept, so they must outlive this object.
DevUpdateCheck::DevUpdateCheck(Installed installedBuild, std::optional<Config> config, std::int64_t currentBuild,
                               platform::UserDefaults& defaults, Fetch fetch)
    : installed(std::move(installedBuild)),
      config_(std::move(config)),
      currentBuild_(currentBuild),
      defaults_(&defaults),
      fetch_(std::move(fetch)) {
  platform::assertMainThread();
}

}  // namespace orvek
