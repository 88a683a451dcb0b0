#include "KorrinKit/SpeedscopeExport.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KorrinKit/KorrinStore.h"
#include "Platform/Json.h"
#include "Platform/Paths.h"

namespace KorrinKit::SpeedscopeExport {

namespace {

// Frame indices by name and image. A run's frames share their texts (one symbolicator, or one decoded file), so a
// frame is first looked up by the identity of its two texts, and only a pair not seen before by the texts
// themselves.
class FrameIndex {
 public:
  std::int64_t operator()(const KorrinFrame& frame) {
    const Identity identity{frame.symbol.storage(), frame.image.storage()};
    if (auto found = byIdentity_.find(identity); found != byIdentity_.end()) return found->second;
    const Names names{frame.symbol.str(), frame.image.str()};
    auto [at, added] = byName_.try_emplace(names, static_cast<std::int64_t>(frames_.size()));
    if (added) frames_.push_back(&frame);
    // Texts without storage (empty ones) have no identity to go by.
    if (identity.first && identity.second) byIdentity_.emplace(identity, at->second);
    return at->second;
  }
  const std::vector<const KorrinFrame*>& frames() const { return frames_; }

 private:
  using Identity = std::pair<const void*, const void*>;
  using Names = std::pair<std::string_view, std::string_view>;
  struct PairHash {
    template <class T>
    std::size_t operator()(const std::pair<T, T>& pair) const {
      const std::size_t a = std::hash<T>{}(pair.first), b = std::hash<T>{}(pair.second);
      return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  std::unordered_map<Identity, std::int64_t, PairHash> byIdentity_;
  std::unordered_map<Names, std::int64_t, PairHash> byName_;  // views into the profile's own texts
  std::vector<const KorrinFrame*> frames_;                    // in index order
};

// Writes the file's one layout straight into text, as the app's JSON writer lays out a document pretty-printed with
// sorted keys and unescaped slashes: two-space indents, one member or element per line, "key" : value.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  // An empty array or object stays on its line.
  void empty(const char* brackets) {
    next();
    out_ += brackets;
  }
  void key(std::string_view name) {
    next();
    text(name);
    out_ += " : ";
    keyed_ = true;
  }
  void value(std::string_view string) {
    next();
    text(string);
  }
  void value(std::int64_t number) {
    next();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    out_.append(buffer, end);
  }
  void value(double number) {
    if (!std::isfinite(number)) {
      throw platform::JsonError(platform::JsonError::Kind::invalidValue, {},
                                "Unable to encode " + platform::shortestDoubleText(number) + " directly in JSON.");
    }
    next();
    out_ += platform::shortestDoubleText(number);
  }
  void openValue(char bracket) {
    next();
    open(bracket);
  }

 private:
  // Before a member or element: the comma after the previous one and a fresh line, unless it follows its key.
  void next() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (!first_) out_ += ',';
    first_ = false;
    if (depth_ > 0) newline();
  }
  void newline() {
    static constexpr std::string_view kLines = "\n                                                                ";
    const std::size_t length = 1 + static_cast<std::size_t>(depth_) * 2;
    if (length <= kLines.size()) {
      out_.append(kLines.data(), length);
    } else {
      out_ += '\n';
      out_.append(length - 1, ' ');
    }
  }
  void text(std::string_view string) { platform::appendJsonStringLiteral(out_, string, false); }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
  bool keyed_ = false;
};

}  // namespace

std::string data(const KorrinProfile& profile) {
  const double interval = profile.sampleInterval();
  const std::vector<std::uint64_t> threads = profile.threadIDs();
  // Each thread's samples in capture order, in one pass.
  std::unordered_map<std::uint64_t, std::vector<const KorrinSample*>> byThread;
  for (const auto& sample : profile.samples) byThread[sample.threadID].push_back(&sample);

  std::size_t frameCount = 0;
  for (const auto& sample : profile.samples) frameCount += sample.frames.size();
  std::string out;
  out.reserve(1024 + profile.samples.size() * 64 + frameCount * 16);
  Writer w(out);
  FrameIndex index;
  w.open('{');
  w.key("$schema");
  w.value(schemaURL);
  w.key("activeProfileIndex");
  w.value(std::int64_t{0});
  w.key("exporter");
  w.value(std::string_view("KorrinKit"));
  w.key("name");
  w.value("KorrinKit " + profile.buildLabel);
  w.key("profiles");
  if (threads.empty()) {
    w.empty("[]");
  } else {
    w.openValue('[');
    for (std::uint64_t thread : threads) {
      const auto& samples = byThread[thread];
      w.openValue('{');
      w.key("endValue");
      w.value(static_cast<double>(samples.size()) * interval);
      w.key("name");
      w.value(profile.displayName(thread));
      w.key("samples");
      w.openValue('[');
      for (const KorrinSample* sample : samples) {
        if (sample->frames.empty()) {
          w.empty("[]");
          continue;
        }
        w.openValue('[');
        for (auto f = sample->frames.rbegin(); f != sample->frames.rend(); ++f) w.value(index(*f));
        w.close(']');
      }
      w.close(']');
      w.key("startValue");
      w.value(std::int64_t{0});
      w.key("type");
      w.value(std::string_view("sampled"));
      w.key("unit");
      w.value(std::string_view("seconds"));
      w.key("weights");
      w.openValue('[');
      for (std::size_t i = 0; i < samples.size(); ++i) w.value(interval);
      w.close(']');
      w.close('}');
    }
    w.close(']');
  }
  w.key("shared");
  w.openValue('{');
  w.key("frames");
  if (index.frames().empty()) {
    w.empty("[]");
  } else {
    w.openValue('[');
    for (const KorrinFrame* frame : index.frames()) {
      w.openValue('{');
      w.key("file");
      w.value(std::string_view(frame->image.str()));
      w.key("name");
      w.value(std::string_view(frame->symbol.str()));
      w.close('}');
    }
    w.close(']');
  }
  w.close('}');
  w.close('}');
  return out;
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
