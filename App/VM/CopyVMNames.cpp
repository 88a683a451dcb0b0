#include "App/VM/CopyVMNames.h"

#include <QtCore/QRandomGenerator>

#include <array>

#include "App/Networking/API/CommandLine.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr std::array<std::string_view, 123> kCopyVMNameWords = {
    "acorn",   "alder",   "amber",   "anchor",  "apple",   "aspen",   "atlas",   "autumn",  "badger",  "bamboo",
    "basil",   "beacon",  "birch",   "bison",   "blossom", "breeze",  "brook",   "cactus",  "canyon",  "cedar",
    "cherry",  "cinder",  "clover",  "cobalt",  "comet",   "coral",   "cosmos",  "cotton",  "coyote",  "crane",
    "cricket", "crystal", "cypress", "dahlia",  "dawn",    "delta",   "desert",  "dune",    "eagle",   "ember",
    "falcon",  "fern",    "fjord",   "flint",   "forest",  "fox",     "frost",   "galaxy",  "garnet",  "ginger",
    "glacier", "granite", "harbor",  "hazel",   "heron",   "hollow",  "honey",   "iris",    "island",  "ivory",
    "jade",    "jasper",  "juniper", "kestrel", "lagoon",  "lantern", "lark",    "lemon",   "lilac",   "linden",
    "lotus",   "lunar",   "maple",   "marble",  "meadow",  "mesa",    "meteor",  "mint",    "misty",   "moss",
    "nebula",  "nectar",  "nova",    "oak",     "ocean",   "olive",   "onyx",    "orchid",  "otter",   "pebble",
    "pepper",  "pine",    "planet",  "plum",    "polar",   "poppy",   "prairie", "quartz",  "quill",   "raven",
    "reef",    "ridge",   "river",   "robin",   "saffron", "sage",    "sierra",  "solar",   "sparrow", "spruce",
    "stone",   "summit",  "thistle", "tide",    "timber",  "topaz",   "tulip",   "tundra",  "valley",  "willow",
    "wren",    "yarrow",  "zephyr",
};

}  // namespace

std::span<const std::string_view> vmNameWords() { return kCopyVMNameWords; }

std::string randomVMName() {
  auto* random = QRandomGenerator::global();
  const auto count = static_cast<quint32>(kCopyVMNameWords.size());
  const quint32 first = random->bounded(count);
  // The second word is drawn from the others, so it is uniform among them and never repeats the first.
  quint32 second = random->bounded(count - 1);
  if (second >= first) ++second;
  return std::string(kCopyVMNameWords[first]) + "-" + std::string(kCopyVMNameWords[second]);
}

std::string normalizedVMName(std::string_view typed) {
  const std::string lower = platform::lowercased(typed);
  return std::string(platform::trimmed(lower));
}

std::optional<std::string> hostnameRefusal(const HostnameCheckResponse& reply) {
  if (reply.valid && reply.available) return std::nullopt;
  if (reply.message) return *reply.message;
  return std::string(kVMNameNotAvailable);
}

std::string copyVMCommandLine(std::string_view sourceVMName, std::string_view newName) {
  const std::string source = CommandLine::vmName(sourceVMName);
  const std::string copy = CommandLine::vmName(newName);
  return "cp " + CommandLine::quoted(source) + " " + CommandLine::quoted(copy);
}

}  // namespace orvek
