#include "KorrinKit/SpeedscopeExport.h"

#include <cmath>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

#include <boost/json.hpp>

#include "KorrinKit/KorrinStore.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"

namespace KorrinKit::SpeedscopeExport {

namespace json = boost::json;

std::string data(const KorrinProfile& profile) {
  std::unordered_map<std::string, std::int64_t> index;
  json::array frames;
  json::array profiles;
  const double interval = profile.sampleInterval();
  for (std::uint64_t thread : profile.threadIDs()) {
    json::array samples;
    json::array weights;
    std::size_t count = 0;
    for (const auto& sample : profile.samples) {
      if (sample.threadID != thread) continue;
      json::array stack;
      for (auto f = sample.frames.rbegin(); f != sample.frames.rend(); ++f) {
        std::string key = f->symbol + '\x01' + f->image;
        auto [it, inserted] = index.try_emplace(std::move(key), static_cast<std::int64_t>(frames.size()));
        if (inserted) frames.push_back(json::object{{"name", f->symbol}, {"file", f->image}});
        stack.push_back(it->second);
      }
      samples.push_back(std::move(stack));
      weights.push_back(interval);
      ++count;
    }
    if (count == 0) continue;
    profiles.push_back(json::object{{"type", "sampled"},
                                    {"name", profile.displayName(thread)},
                                    {"unit", "seconds"},
                                    {"startValue", 0},
                                    {"endValue", static_cast<double>(count) * interval},
                                    {"samples", std::move(samples)},
                                    {"weights", std::move(weights)}});
  }
  json::object document{{"$schema", schemaURL},
                        {"shared", json::object{{"frames", std::move(frames)}}},
                        {"profiles", std::move(profiles)},
                        {"name", "KorrinKit " + profile.buildLabel},
                        {"exporter", "KorrinKit"},
                        {"activeProfileIndex", 0}};
  platform::JsonWriteOptions options;
  options.prettyPrinted = true;
  options.sortedKeys = true;
  options.withoutEscapingSlashes = true;
  return platform::writeJson(document, options);
}

std::string stamp(platform::Instant instant) {
  const auto seconds = static_cast<std::time_t>(std::floor(instant.unixSeconds()));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

std::string fileName(const KorrinProfile& profile) { return "korrin-" + stamp(profile.startedAt) + ".speedscope.json"; }

std::filesystem::path writeTemporaryFile(const KorrinProfile& profile, std::filesystem::path folder) {
  if (folder.empty()) folder = platform::Paths::temporary();
  const auto path = folder / fileName(profile);
  if (!writeFileAtomically(path, data(profile))) throw std::runtime_error("The export file couldn't be written.");
  return path;
}

}  // namespace KorrinKit::SpeedscopeExport
