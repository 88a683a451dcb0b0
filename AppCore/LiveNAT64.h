#pragma once

// NAT64 twins of ICE candidates: on an IPv6-only network that reaches IPv4 hosts through NAT64, every IPv4
// candidate of the agent's SDP answer gains an IPv6 twin at the address the network's NAT64 prefix gives it.
// The system resolver does not synthesize an address for an IPv4 literal here, so the prefix is learnt from the AAAA
// answer for "ipv4only.arpa" (RFC 7050) and the address embedded as RFC 6052 says. synthesize blocks on the
// resolver: call it, and rewrite or newCandidates with it, off the main thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct LiveNAT64 {
  LiveNAT64() = delete;
  using Synthesizer = std::function<std::optional<std::string>(const std::string& ipv4)>;

  struct Prefix {
    std::array<std::uint8_t, 16> bytes{};
    int length = 96;  // 32, 40, 48, 56, 64 or 96 bits
    friend bool operator==(const Prefix&, const Prefix&) = default;
  };

  // The prefix an "ipv4only.arpa" AAAA answer carries: where one of the well-known addresses 192.0.0.170 or
  // 192.0.0.171 sits in it. Nothing when neither does.
  static std::optional<Prefix> prefixFromAnswer(const std::array<std::uint8_t, 16>& address);
  // Asks the system resolver for "ipv4only.arpa"; nothing on a network without NAT64. Blocks.
  static std::optional<Prefix> discoverPrefix();
  // The IPv6 address in numeric form for a dotted-quad IPv4 address under the prefix; nothing for anything else.
  static std::optional<std::string> synthesize(const std::string& ipv4, const std::optional<Prefix>& prefix);
  // As above with the discovered prefix. Blocks.
  static std::optional<std::string> synthesize(const std::string& ipv4);

  // The SDP with a twin after every IPv4 candidate the synthesizer gives an IPv6 address for; line ends kept, each
  // address synthesized once per call; with no twin the result equals the input.
  static std::string rewrite(std::string_view sdp, const Synthesizer& synthesizer);
  // The twins rewrite adds, each without its leading "a=".
  static std::vector<std::string> newCandidates(std::string_view sdp, const Synthesizer& synthesizer);
};

}  // namespace orvek
