/*
 * Finds the first usable inline HTML entry in a message's display data and remembers the answer
 * per message. data() compares the stored text under a mutex, calls parseOutputIframe with the
 * mutex released, and then stores the result, found or not. The map sits in a single static Memo,
 * and each function that touches it takes that mutex first.
 */
#include "ChatModel/OutputIframeData.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "ChatModel/ChatMessageRecords.h"
#include "Platform/Json.h"

namespace orvek {

std::optional<OutputIframeData> parseOutputIframe(std::string_view displayData) {
  auto entries = platform::tryDecodeJson<std::vector<std::map<std::string, AnyCodable>>>(displayData);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    auto display = entry.find("display");
    if (display == entry.end()) continue;
    const AnyCodable::Object* object = display->second.object();
    if (object == nullptr) continue;
    auto type = object->find("type");
    if (type == object->end() || type->second.string() == nullptr || *type->second.string() != "output_iframe") continue;
    auto html = object->find("html");
    // An iframe entry without usable HTML does not end the search; a later entry can still supply
    // the result.
    if (html == object->end() || html->second.string() == nullptr || html->second.string()->empty()) continue;
    OutputIframeData data;
    data.html = *html->second.string();
    if (auto title = object->find("title"); title != object->end() && title->second.string() != nullptr) {
      data.title = *title->second.string();
    }
    if (auto libraries = object->find("libraries"); libraries != object->end() && libraries->second.array() != nullptr) {
      for (const AnyCodable& library : *libraries->second.array()) {
        // Items that are not strings are dropped and the rest keep their order.
        if (const std::string* name = library.string()) data.libraries.push_back(*name);
      }
    }
    return data;
  }
  return std::nullopt;
}

namespace OutputIframeMemo {

namespace {

struct Memo {
  std::mutex lock;
  // Maps a message id to the display data that was parsed and its result. A nullopt result is kept
  // too, so data without an iframe is not parsed again.
  std::unordered_map<std::string, std::pair<std::string, std::optional<OutputIframeData>>> map;
};

Memo& memo() {
  static Memo instance;
  return instance;
}

}  // namespace

std::optional<OutputIframeData> data(const std::string& messageID, const std::string& displayData) {
  Memo& m = memo();
  {
    std::lock_guard guard(m.lock);
    auto it = m.map.find(messageID);
    if (it != m.map.end() && it->second.first == displayData) return it->second.second;
  }
  // Two threads may both miss and parse the same message; each returns its own result, and the
  // later insert stands.
  std::optional<OutputIframeData> parsed = parseOutputIframe(displayData);
  std::lock_guard guard(m.lock);
  // Bounds the map by emptying it whole: with 64 entries held, the next store leaves just one,
  // even if its id was already present.
  if (m.map.size() >= kCapacity) m.map.clear();
  m.map.insert_or_assign(messageID, std::make_pair(displayData, parsed));
  return parsed;
}

std::size_t count() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.map.size();
}

void removeAll() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  m.map.clear();
}

}  // namespace OutputIframeMemo

}  // namespace orvek
