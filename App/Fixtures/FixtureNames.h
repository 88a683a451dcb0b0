#pragma once

// The shared vocabulary of the fixture backend: VM names, hosts, e-mail addresses, the fixed clock of every canned
// time, the app-token setting and the registry of VMs created while the app runs.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/UserDefaults.h"

namespace orvek::fixture {

inline constexpr std::string_view kAlphaVMName = "fixture-alpha";
inline constexpr std::string_view kBetaVMName = "fixture-beta";
inline constexpr std::string_view kSharedRootVMName = "fixture-shared-root";
inline constexpr std::string_view kWorkVMName = "fixture-work";
inline constexpr std::string_view kSharedWebVMName = "fixture-shared-web";
inline constexpr std::string_view kRealDrevanVMName = "real-drevan";

// The domain under which every fixture VM host lives ("<vm>.<domain>"), and the service domain of SSH destinations.
inline constexpr std::string_view kVMHostDomain = "fixture.orvek.test";
inline constexpr std::string_view kServiceDomain = "orvek.test";

inline constexpr std::string_view kPrimaryEmail = "primary@fixture.orvek.test";
inline constexpr std::string_view kSecondEmail = "second@fixture.orvek.test";
inline constexpr std::string_view kTeamMemberEmail = "teammate@fixture.orvek.test";

// The fixture accounts' app token lives in one setting; the default is the token the fixture accounts are built with.
inline constexpr std::string_view kAppTokenKey = "UITest.FixtureAppToken";
inline constexpr std::string_view kDefaultAppToken = "qrvbnd_mockwalk_kyzp_lhsmvq";

inline std::string fixtureAppToken() {
  auto value = platform::UserDefaults::standard().stringForKey(kAppTokenKey);
  return value && !value->empty() ? *value : std::string(kDefaultAppToken);
}

// 2027-01-15T08:00:00Z: every canned time is an offset from it.
inline constexpr platform::Instant kFixtureEpoch = platform::Instant::fromUnix(1800000000.0);

// ISO 8601 internet date-time with milliseconds, UTC ("2027-01-15T08:00:00.000Z").
inline std::string fixtureDateString(platform::Instant instant) {
  auto ms = static_cast<qint64>(instant.unixSeconds() * 1000.0 + (instant.unixSeconds() >= 0 ? 0.5 : -0.5));
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
      .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
      .toStdString();
}

enum class FixtureAccount { primary, second };

// A VM created while the app runs in fixture mode.
struct CreatedVM {
  std::string name;
  std::vector<std::string> tags;
  FixtureAccount owner = FixtureAccount::primary;
  platform::Instant createdAt;
};

// The created-VM registry: recording a name again replaces the earlier entry and moves it to the end.
class CreatedVMRegistry {
 public:
  static CreatedVMRegistry& shared() {
    static CreatedVMRegistry registry;
    return registry;
  }
  void record(CreatedVM vm) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const CreatedVM& e) { return e.name == vm.name; });
    entries_.push_back(std::move(vm));
  }
  std::vector<CreatedVM> snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Tests: forget every entry.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CreatedVM> entries_;
};

}  // namespace orvek::fixture
