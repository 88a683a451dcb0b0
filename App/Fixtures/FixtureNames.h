#pragma once

// The vocabulary shared by every fixture answer: VM names (and their real-agent forms) and hosts (FixtureHosts.h,
// which the env reads too), the fixed clock of canned timestamps, the created-VM registry, the request readers of the router and WeakRef, the box through which
// deferred answers reach their request.
//
// What depends on the settings (the app token, the VM names and their real-agent forms) lives in FixtureEnv; the
// created-VM registry is the env's (FixtureEnv::state); the run folder is made on first use, once per process
// (thread-safe).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "App/Fixtures/FixtureHosts.h"
#include "Platform/Instant.h"
#include "Platform/Net/UrlRequest.h"

namespace orvek {

class FixtureEnv;

// A weak reference to the object of a request; deferred work loads it and does nothing when it is gone.
template <typename T>
struct WeakRef {
  std::weak_ptr<T> value;
  WeakRef() = default;
  explicit WeakRef(const std::shared_ptr<T>& object) : value(object) {}
  std::shared_ptr<T> load() const { return value.lock(); }
};

// Which fixture account a created VM belongs to.
enum class FixtureOwner { primary, second };

// The VM that a terminal host names ("<vm>" + kFixtureTerminalHostSuffix), if it is a known or created VM.
std::optional<std::string> terminalHostVMName(const FixtureEnv& env, std::string_view host);

// 2027-01-15T08:00:00Z.
inline constexpr platform::Instant kFixtureEpoch = platform::Instant::fromUnix(1'800'000'000.0);
// ISO 8601 internet date-time with milliseconds, UTC: "2027-01-15T08:00:00.000Z".
std::string fixtureDateString(platform::Instant instant);
// The empty conversation: the env's "UITest.EmptyConversationID" when set, else "conv-alpha-empty"; read once per env.
std::string fixtureEmptyConversationID(const FixtureEnv& env);

namespace UITestFixtureData {

struct CreatedVM {
  std::string name;
  std::vector<std::string> tags;
  FixtureOwner owner = FixtureOwner::primary;
  platform::Instant createdAt;
  // While the env's wall clock is before this, the VM is listed as still being created.
  std::optional<platform::Instant> readyAt;
  friend bool operator==(const CreatedVM&, const CreatedVM&) = default;
};

// Records one created VM, replacing any of the same name; stamped at the epoch plus the time elapsed since the
// env's run start (FixtureEnv::runStart), never earlier than the epoch plus one second. With `buildSeconds` it is
// listed as "creating" for that long (on the env's clock), then as running.
void recordCreatedVM(const FixtureEnv& env, const std::string& name, std::vector<std::string> tags,
                     FixtureOwner owner, double buildSeconds = 0);
bool isCreatedVM(const FixtureEnv& env, std::string_view name);
// The owner of the created VM of that name, none when there is none.
std::optional<FixtureOwner> createdVMOwner(const FixtureEnv& env, std::string_view name);
// Where the created VM of that name stands in the order of creation, none when there is none.
std::optional<std::size_t> createdVMPosition(const FixtureEnv& env, std::string_view name);
std::vector<CreatedVM> createdVMs(const FixtureEnv& env);
// "fixture-bulk-00" ... with tags "bulk" and "team-<i mod 4>", owned by the primary account.
void seedBulkVMs(const FixtureEnv& env, int count);
// Tests: empties the registry.
void resetCreatedVMsForTesting(const FixtureEnv& env);

}  // namespace UITestFixtureData

// Request readers.
std::optional<std::string> queryValue(std::string_view name, const platform::UrlRequest& request);
std::vector<std::pair<std::string, std::string>> queryDictionary(const platform::UrlRequest& request);
std::vector<std::string> commandWords(std::string_view command);
// The canned VM named in the command, else the created VM named in it that was created first.
std::optional<std::string> commandVMName(const FixtureEnv& env, const std::vector<std::string>& words);
std::optional<std::string> lsArgument(std::string_view command);
std::vector<std::string> tagList(std::string_view text);
std::string slugFrom(std::string_view text);

// Files the fixture writes (uploads, the last transcription) go to one folder per run under the app's temporary
// folder. A name is accepted only as a plain file name: not empty, no "/", not "." or "..", no "..", no NUL.
bool isSafeFixtureFileName(std::string_view name);
std::string fixtureRunFolder();
// The path for `name` in the run folder (created on demand), or nothing when the name is refused.
std::optional<std::string> fixtureRunFilePath(std::string_view name);

}  // namespace orvek
