#pragma once

// The fixture hosts, the canned VMs' default names with their real-agent forms, and the setting of the fixture
// accounts' token: what the env (FixtureEnv) builds its names and hosts from, and what every answer names.

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// Hosts. All of them sit under the reserved ".invalid" domain, so nothing ever leaves the machine for them.
inline constexpr std::string_view kFixtureServiceHost = "fixture.orvek.invalid";
inline constexpr std::string_view kFixtureVMDomain = "vm.orvek.invalid";
// The service's internal VM domain, named by the share settings of the "share show" command.
inline constexpr std::string_view kFixtureInternalVMDomain = "internal.orvek.invalid";
inline constexpr std::string_view kFixtureTerminalHostSuffix = ".term.orvek.invalid";
// The quick-feedback server of fixture mode: an agent server signed in through its own launcher, which the fixture
// answers as the first VM's agent on behalf of the first account.
inline constexpr std::string_view kFixtureFeedbackHost = "feedback.orvek.invalid";
// The model every fixture conversation starts with (the default of the agent's model list).
inline constexpr std::string_view kFixtureDefaultModel = "claude-sonnet-4.5";

// The fixture accounts' token lives in one setting (FixtureEnv::appToken); this is its default value.
inline constexpr std::string_view kFixtureAppTokenKey = "UITest.FixtureAppToken";
inline constexpr std::string_view kFixtureAppTokenDefault = "qrvbnd_mockwalk_kyzp_lhsmvq";
inline constexpr std::string_view kFixturePrimaryEmail = "fixture@example.com";
inline constexpr std::string_view kFixtureSecondEmail = "fixture-second@example.com";
inline constexpr std::string_view kFixtureTeammateEmail = "teammate@example.com";

// The other canned VMs' names are the env's (FixtureEnv::alphaVMName ...); this one never takes a real-agent form.
inline constexpr std::string_view kFixtureSharedWebVMName = "fixture-shared-web";

// The real-agent form of a default name: "fixture-x" -> "real-drevan-x".
inline std::string realAgentName(std::string_view defaultName) {
  constexpr std::string_view prefix = "fixture-";
  if (defaultName.starts_with(prefix)) defaultName.remove_prefix(prefix.size());
  return "real-drevan-" + std::string(defaultName);
}

inline std::string fixtureVMHost(std::string_view vmName) {
  return std::string(vmName) + "." + std::string(kFixtureVMDomain);
}

// The VM whose agent a host names (the reverse of fixtureVMHost); none for any other host.
inline std::optional<std::string> fixtureVMOfHost(std::string_view host) {
  const std::string ending = "." + std::string(kFixtureVMDomain);
  if (host.size() <= ending.size() || !host.ends_with(ending)) return std::nullopt;
  return std::string(host.substr(0, host.size() - ending.size()));
}

}  // namespace orvek
