#pragma once

// The state holder of an update check for in-house development builds, and the description of the latest such
// build that a check reads. The app creates no DevUpdateCheck today: only these types, their equality and the
// decoding of the latest-build description are in use.
//
//   auto latest = platform::decodeJson<orvek::DevLatestBuild>(bytes);   // throws platform::JsonError when malformed

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "AppCore/WebURL.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace platform {
class JsonValue;
class UserDefaults;
}  // namespace platform

namespace orvek {

// The newest development build. Every key is required: "buildNumber" (integer), "shortSHA", "subject" (strings)
// and "installURL" (a string holding a valid URL); a missing key or a wrong type fails the whole decode.
struct DevLatestBuild {
  std::int64_t buildNumber = 0;
  std::string shortSHA;
  std::string subject;
  WebURL installURL;

  friend bool operator==(const DevLatestBuild&, const DevLatestBuild&) = default;
};

void fromJson(const platform::JsonValue& json, DevLatestBuild& out);

class DevUpdateCheck {
 public:
  struct Config {
    WebURL serverURL;
    friend bool operator==(const Config&, const Config&) = default;
  };

  // The running build.
  struct Installed {
    std::string shortSHA;
    std::optional<std::string> subject;
    friend bool operator==(const Installed&, const Installed&) = default;
  };

  using Fetch = std::function<QCoro::Task<DevLatestBuild>()>;

  DevUpdateCheck(Installed installed, std::optional<Config> config, std::int64_t currentBuild,
                 platform::UserDefaults& defaults, Fetch fetch);
  DevUpdateCheck(const DevUpdateCheck&) = delete;
  DevUpdateCheck& operator=(const DevUpdateCheck&) = delete;

  // Observed by views.
  platform::Observed<std::optional<DevLatestBuild>> offer;
  platform::Observed<Installed> installed;
  platform::Observed<std::optional<DevLatestBuild>> closing;
  platform::Observed<std::optional<DevLatestBuild>> prompting;

  const std::optional<Config>& config() const { return config_; }
  std::int64_t currentBuild() const { return currentBuild_; }
  platform::UserDefaults& defaults() const { return *defaults_; }
  const Fetch& fetch() const { return fetch_; }

  platform::Observed<std::optional<platform::Instant>> lastCheck;

 private:
  std::optional<Config> config_;
  std::int64_t currentBuild_;
  platform::UserDefaults* defaults_;
  Fetch fetch_;
};

}  // namespace orvek
