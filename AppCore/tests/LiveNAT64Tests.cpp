// NAT64 twins of IPv4 candidates: line ends kept, the twin's fields, one synthesis per address, what gets no twin,
// the new candidates, and the prefix learnt from an "ipv4only.arpa" answer.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>

#include "AppCore/LiveNAT64.h"

using namespace orvek;

namespace {

struct FakeSynth {
  std::map<std::string, int> calls;
  std::optional<std::string> answer(const std::string& ipv4) {
    ++calls[ipv4];
    return LiveNAT64::synthesize(ipv4, prefix);
  }
  std::optional<LiveNAT64::Prefix> prefix = LiveNAT64::prefixFromAnswer(bytes("64:ff9b::c000:aa"));
  // The returned function keeps a pointer to this object, so the object must outlive it.
  LiveNAT64::Synthesizer fn() {
    return [this](const std::string& ipv4) { return answer(ipv4); };
  }
  static std::array<std::uint8_t, 16> bytes(const char* text) {
    std::array<std::uint8_t, 16> out{};
    inet_pton(AF_INET6, text, out.data());
    return out;
  }
};

TEST(LiveNAT64, TwinFollowsEachIPv4CandidateAndLineEndsSurvive) {
  for (const std::string sep : {"\r\n", "\n"}) {
    FakeSynth synth;
    const std::string sdp = "v=0" + sep + "a=candidate:1 1 udp 100 10.0.0.1 5000 typ host generation 0" + sep +
                            "a=candidate:2 1 udp 0 10.0.0.1 5001 typ srflx raddr 10.0.0.2 rport 9" + sep;
    // Each twin adds a 6 to the candidate's foundation (1 becomes 16) and lowers the priority by
    // one, so 100 becomes 99. A priority of 0 stays 0 rather than wrapping below zero. The raddr
    // part keeps its IPv4 address.
    const std::string expected =
        "v=0" + sep + "a=candidate:1 1 udp 100 10.0.0.1 5000 typ host generation 0" + sep +
        "a=candidate:16 1 udp 99 64:ff9b::a00:1 5000 typ host generation 0" + sep +
        "a=candidate:2 1 udp 0 10.0.0.1 5001 typ srflx raddr 10.0.0.2 rport 9" + sep +
        "a=candidate:26 1 udp 0 64:ff9b::a00:1 5001 typ srflx raddr 10.0.0.2 rport 9" + sep;
    EXPECT_EQ(LiveNAT64::rewrite(sdp, synth.fn()), expected);
    EXPECT_EQ(synth.calls, (std::map<std::string, int>{{"10.0.0.1", 1}}));
  }
}

TEST(LiveNAT64, CandidatesThatGetNoTwin) {
  // In turn: an IPv6 address, a .local name, no type after "typ", a priority that is no number,
  // 2^32 (one above the 32-bit maximum), and a doubled space where the priority belongs.
  const std::vector<std::string> sdps = {
      "a=candidate:1 1 udp 100 2001:db8::1 5000 typ host\r\n",
      "a=candidate:1 1 udp 100 abcd-1234.local 5000 typ host\r\n",
      "a=candidate:1 1 udp 100 10.0.0.1 5000 typ\r\n",
      "a=candidate:1 1 udp high 10.0.0.1 5000 typ host\r\n",
      "a=candidate:1 1 udp 4294967296 10.0.0.1 5000 typ host\r\n",
      "a=candidate:1 1 udp  10.0.0.1 5000 typ host\r\n",
  };
  for (const auto& sdp : sdps) {
    FakeSynth synth;
    EXPECT_EQ(LiveNAT64::rewrite(sdp, synth.fn()), sdp);
  }
  const std::string v4 = "a=candidate:1 1 udp 100 10.0.0.1 5000 typ host";
  EXPECT_EQ(LiveNAT64::rewrite(v4, [](const std::string&) { return std::nullopt; }), v4);
  // A synthesizer that hands back the IPv4 address itself adds no twin either.
  EXPECT_EQ(LiveNAT64::rewrite(v4, [](const std::string& ip) { return ip; }), v4);
}

TEST(LiveNAT64, NewCandidates) {
  FakeSynth synth;
  EXPECT_TRUE(LiveNAT64::newCandidates("v=0\r\na=candidate:1 1 udp 1 2001:db8::1 9 typ host\r\n", synth.fn()).empty());
  EXPECT_EQ(LiveNAT64::newCandidates("v=0\r\na=candidate:1 1 udp 100 192.0.2.1 9 typ host\r\n", synth.fn()),
            (std::vector<std::string>{"candidate:16 1 udp 99 64:ff9b::c000:201 9 typ host"}));
}

TEST(LiveNAT64, PrefixFromTheWellKnownAnswer) {
  const auto p96 = LiveNAT64::prefixFromAnswer(FakeSynth::bytes("64:ff9b::192.0.0.171"));
  ASSERT_TRUE(p96);
  EXPECT_EQ(p96->length, 96);
  // A /64 prefix skips the "u" octet: 192.0.0.170 sits in bytes 9-12.
  const auto p64 = LiveNAT64::prefixFromAnswer(FakeSynth::bytes("2001:db8:1:2:c0:0:aa00:0"));
  ASSERT_TRUE(p64);
  EXPECT_EQ(p64->length, 64);
  // Byte 8 stays zero, so 10 lands in byte 9 and 1, 2, 3 in bytes 10 to 12: the groups read a, 102
  // and 300.
  EXPECT_EQ(LiveNAT64::synthesize("10.1.2.3", p64), "2001:db8:1:2:a:102:300:0");
  EXPECT_FALSE(LiveNAT64::prefixFromAnswer(FakeSynth::bytes("2001:db8::1")));
  EXPECT_EQ(LiveNAT64::synthesize("10.1.2.3", std::nullopt), std::nullopt);
  EXPECT_EQ(LiveNAT64::synthesize("not an address", p96), std::nullopt);
}

}  // namespace
