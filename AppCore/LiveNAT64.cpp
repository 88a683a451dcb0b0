/*
 * Learns a network's NAT64 prefix, embeds IPv4 addresses under it and adds the resulting candidate
 * lines to an SDP. discoverPrefix hands resolver answers to prefixFromAnswer, and synthesize
 * writes the four IPv4 bytes at the same positions that detection reads. rewrite reaches this
 * address work only through the synthesizer passed in, and newCandidates compares rewrite's result
 * with its input. No prefix is kept between calls, so the one-argument synthesize asks the
 * resolver again for each valid address.
 */
#include "AppCore/LiveNAT64.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace orvek {

namespace {

constexpr int octetSkipIndex = 8;  // bits 64-71 (the "u" octet) stay zero in RFC 6052 addresses

// The byte positions an IPv4 address takes under a prefix of this length.
std::vector<int> ipv4Positions(int length) {
  std::vector<int> positions;
  int index = length / 8;
  while (positions.size() < 4) {
    // A /40 prefix gives 5, 6, 7, 9 and a /64 prefix gives 9, 10, 11, 12; a /96 prefix starts past
    // the skipped byte and gives 12 to 15.
    if (index == octetSkipIndex) ++index;
    positions.push_back(index++);
  }
  return positions;
}

// Prefix is a plain struct that a caller can fill with any length. This check keeps ipv4Positions
// inside the 16 address bytes: a length of 120 would start at byte 15 and run past the end.
bool validLength(int length) {
  return length == 32 || length == 40 || length == 48 || length == 56 || length == 64 || length == 96;
}

std::optional<std::array<std::uint8_t, 4>> parseIPv4(const std::string& text) {
  std::array<std::uint8_t, 4> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

// An optional "+" and digits only, within 32 bits unsigned.
std::optional<std::uint32_t> parseUInt32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit accumulator cannot wrap however long the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Keeps empty pieces, the one after a trailing separator included, so join with the same separator
// restores the text exactly. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

// Lines split at every line break: CR, LF, VT, FF, NEL, LS and PS.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t breakLength = 0;
    // CR LF counts as two breaks with an empty line between them, which does not matter to
    // newCandidates because it looks only at candidate lines.
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      breakLength = 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      breakLength = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      current += text[i];
      continue;
    }
    out.push_back(std::move(current));
    // A moved-from string has unspecified content, so it is cleared before the next line is
    // gathered.
    current.clear();
    i += breakLength - 1;
  }
  out.push_back(std::move(current));
  return out;
}

}  // namespace

std::optional<LiveNAT64::Prefix> LiveNAT64::prefixFromAnswer(const std::array<std::uint8_t, 16>& address) {
  // The longest prefix is tried first and the first match wins. 64:ff9b::c000:aa holds 192, 0, 0,
  // 170 in bytes 12 to 15, so it gives length 96.
  for (int length : {96, 64, 56, 48, 40, 32}) {
    const auto positions = ipv4Positions(length);
    const bool wellKnown = address[positions[0]] == 192 && address[positions[1]] == 0 &&
                           address[positions[2]] == 0 &&
                           (address[positions[3]] == 170 || address[positions[3]] == 171);
    if (!wellKnown) continue;
    Prefix prefix;
    prefix.length = length;
    // Only the prefix bytes are copied; the rest stay zero, so two answers that differ only in 170
    // or 171 compare equal.
    std::copy(address.begin(), address.begin() + length / 8, prefix.bytes.begin());
    return prefix;
  }
  return std::nullopt;
}

std::optional<LiveNAT64::Prefix> LiveNAT64::discoverPrefix() {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  if (getaddrinfo("ipv4only.arpa", "3478", &hints, &results) != 0) return std::nullopt;
  std::optional<Prefix> prefix;
  for (const addrinfo* entry = results; entry && !prefix; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET6 || !entry->ai_addr) continue;
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, bytes.size());
    prefix = prefixFromAnswer(bytes);
  }
  // The address bytes were copied out above, so the list can be freed whether or not a prefix was
  // found.
  freeaddrinfo(results);
  return prefix;
}

std::optional<std::string> LiveNAT64::synthesize(const std::string& ipv4, const std::optional<Prefix>& prefix) {
  if (!prefix || !validLength(prefix->length)) return std::nullopt;
  const auto v4 = parseIPv4(ipv4);
  if (!v4) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::copy(prefix->bytes.begin(), prefix->bytes.begin() + prefix->length / 8, bytes.begin());
  const auto positions = ipv4Positions(prefix->length);
  for (int i = 0; i < 4; ++i) bytes[positions[i]] = (*v4)[i];
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, bytes.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> LiveNAT64::synthesize(const std::string& ipv4) {
  // Checked before discovery so that text that is not an IPv4 address does not cost a blocking
  // lookup.
  if (!parseIPv4(ipv4)) return std::nullopt;
  return synthesize(ipv4, discoverPrefix());
}

std::string LiveNAT64::rewrite(std::string_view sdp, const Synthesizer& synthesizer) {
  const std::string_view separator = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // Failed lookups are stored too, so an address without a twin is not asked for again when
  // several candidates share it.
  std::map<std::string, std::optional<std::string>> synthesized;
  std::vector<std::string> output;
  for (auto& line : split(sdp, separator)) {
    output.push_back(line);
    if (!line.starts_with("a=candidate:")) continue;
    auto fields = split(line, " ");
    // The fields up to the candidate type number eight: foundation, component, transport,
    // priority, address, port, "typ" and the type. Shorter lines pass through unchanged.
    if (fields.size() < 8) continue;
    const auto priority = parseUInt32(fields[3]);
    if (!priority || !parseIPv4(fields[4])) continue;
    auto found = synthesized.find(fields[4]);
    if (found == synthesized.end()) {
      found = synthesized.emplace(fields[4], synthesizer ? synthesizer(fields[4]) : std::nullopt).first;
    }
    const auto& address = found->second;
    if (!address || address->find(':') == std::string::npos) continue;
    fields[0] += "6";
    // The twin gets a foundation of its own and ranks just below its original: "a=candidate:1"
    // with priority 100 becomes "a=candidate:16" with 99. Priority 0 stays 0, since subtracting
    // would wrap to the largest value.
    fields[3] = std::to_string(*priority == 0 ? 0U : *priority - 1);
    fields[4] = *address;
    output.push_back(join(fields, " "));
  }
  return join(output, separator);
}

std::vector<std::string> LiveNAT64::newCandidates(std::string_view sdp, const Synthesizer& synthesizer) {
  const auto before = lines(sdp);
  std::vector<std::string> out;
  for (const auto& line : lines(rewrite(sdp, synthesizer))) {
    if (!line.starts_with("a=candidate:")) continue;
    // Whole lines are compared, so a twin the input already held is not reported as new.
    if (std::find(before.begin(), before.end(), line) != before.end()) continue;
    out.push_back(line.substr(2));
  }
  return out;
}

}  // namespace orvek
