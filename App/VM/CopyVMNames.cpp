/*
 * Draws default VM names, tidies and judges typed ones, and composes the copy command. In a copy,
 * the typed name goes through normalizedVMName before the service is asked about it, and
 * hostnameRefusal turns the reply into a message or none. vmNameRefusal and copyVMCommandLine both
 * rest on CommandLine::vmName, so the message shown to the user and the guard on the command
 * follow the same rule.
 */
#include "App/VM/CopyVMNames.h"

#include <QtCore/QRandomGenerator>

#include <array>

#include "App/Networking/API/CommandLine.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The size must match the list: a larger number would still compile but leave empty words at the
// end, which randomVMName could draw.
constexpr std::array<std::string_view, 123> kCopyVMNameWords = {
    "alpine",  "amber",   "arctic",  "autumn",  "azure",   "blazing", "bold",    "bright",  "bronze",  "calm",
    "cedar",   "citrus",  "clear",   "clever",  "cloud",   "cobalt",  "coral",   "cosmic",  "crisp",   "crystal",
    "dapper",  "dawn",    "deep",    "delta",   "dew",     "drift",   "dune",    "dusk",    "eager",   "ember",
    "epic",    "fern",    "flint",   "flora",   "flux",    "forge",   "frost",   "gale",    "gem",     "gentle",
    "glacier", "gleam",   "glow",    "golden",  "grand",   "grove",   "haze",    "hollow",  "horizon", "hue",
    "iron",    "ivy",     "jade",    "jewel",   "keen",    "lake",    "lark",    "lemon",   "light",   "lime",
    "lunar",   "maple",   "meadow",  "mist",    "moon",    "noble",   "nova",    "oak",     "ocean",   "olive",
    "opal",    "orbit",   "palm",    "peak",    "pine",    "plum",    "pond",    "prism",   "pulse",   "quartz",
    "rain",    "raven",   "reef",    "ridge",   "river",   "ruby",    "rust",    "sage",    "sand",    "shadow",
    "shore",   "silk",    "silver",  "slate",   "snow",    "solar",   "spark",   "spire",   "star",    "steel",
    "stone",   "storm",   "stream",  "sun",     "swift",   "thorn",   "thunder", "tide",    "timber",  "topaz",
    "trail",   "vale",    "vapor",   "velvet",  "vine",    "violet",  "vivid",   "wave",    "wild",    "willow",
    "wind",    "winter",  "zen",
};

}  // namespace

std::span<const std::string_view> vmNameWords() { return kCopyVMNameWords; }

std::string randomVMName() {
  auto* random = QRandomGenerator::global();
  const auto count = static_cast<quint32>(kCopyVMNameWords.size());
  const quint32 first = random->bounded(count);
  // The second word is drawn from the others, so it is uniform among them and never repeats the first.
  quint32 second = random->bounded(count - 1);
  // With first at 5, draws 0 to 4 stay as they are and 5 to 121 become 6 to 122, so index 5 is
  // skipped and the last word can still come up.
  if (second >= first) ++second;
  return std::string(kCopyVMNameWords[first]) + "-" + std::string(kCopyVMNameWords[second]);
}

std::string normalizedVMName(std::string_view typed) {
  const std::string lower = platform::lowercased(typed);
  // Inner spaces stay: " My VM " becomes "my vm".
  return std::string(platform::trimmed(lower));
}

std::optional<std::string> hostnameRefusal(const HostnameCheckResponse& reply) {
  // Both flags must hold; a message that comes with an accepted name is ignored.
  if (reply.valid && reply.available) return std::nullopt;
  if (reply.message) return *reply.message;
  return std::string(kVMNameNotAvailable);
}

std::optional<std::string> vmNameRefusal(std::string_view typed) {
  try {
    // Called only for what it throws; the returned name is dropped.
    CommandLine::vmName(platform::trimmed(typed));
  } catch (...) {
    platform::rethrowIfCancelled();
    return platform::currentErrorText();
  }
  return std::nullopt;
}

std::string copyVMCommandLine(std::string_view sourceVMName, std::string_view newName) {
  const std::string source = CommandLine::vmName(sourceVMName);
  // Both names are checked before any text is joined; if both are bad, the source's error is the
  // one thrown.
  const std::string copy = CommandLine::vmName(newName);
  return "cp " + CommandLine::quoted(source) + " " + CommandLine::quoted(copy);
}

}  // namespace orvek
