#pragma once

// The palette's conversation text search as the home feed answers it: for a query, a stream of batches of palette
// items — first the hits of every searched account's local store, then, after a short pause and only for a query
// worth sending, each VM agent's hits as they arrive.
//
//   auto channel = paletteTextSearch(clock, accounts, "login", titles, include);
//   while (auto batch = co_await channel->next(token)) show(*batch);   // dropping the channel stops the search
//
// Each search carries a generation: `PaletteSearchGate` hands one out per query, and a batch of an older query is
// never delivered once a newer one started.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AsyncChannel.h"

namespace platform {
class Scheduler;
}  // namespace platform

namespace orvek {

class APIClient;
class DrevanKitEngine;

// One item of the open-quickly palette found by the text search.
struct FeedPaletteItem {
  std::string id;  // "text-" + source + "-" + VM + "/" + conversation
  std::string title;
  std::optional<std::string> subtitle;
  std::string systemImage = "text.magnifyingglass";
  std::string chatKey;  // VM + "/" + conversation
  std::string vmName;
  std::string conversationID;
  std::string accountID;

  friend bool operator==(const FeedPaletteItem&, const FeedPaletteItem&) = default;
};

// The item of one hit. `source` is "cache" or "server".
FeedPaletteItem paletteTextHitItem(const std::string& vmName, const std::string& conversationID,
                                   const std::optional<std::string>& fallbackTitle,
                                   const std::optional<std::string>& snippet, const std::string& accountID,
                                   const std::string& source, const std::map<std::string, std::string>& titles);

// An account searched: its id, client and engine (whose store holds the local text index).
struct FeedPaletteAccount {
  std::string accountID;
  std::shared_ptr<APIClient> api;
  std::shared_ptr<DrevanKitEngine> syncEngine;
};

inline constexpr std::int64_t kPaletteLocalHitLimit = 100;
inline constexpr int kPaletteServerHitLimit = 15;
inline constexpr double kPalettePauseSeconds = 0.25;

// Hands out one generation per query; only the newest query's batches go on.
class PaletteSearchGate {
 public:
  std::int64_t next() { return ++*generation_; }
  bool isCurrent(std::int64_t g) const { return *generation_ == g; }
  std::shared_ptr<std::int64_t> shared() const { return generation_; }

 private:
  std::shared_ptr<std::int64_t> generation_ = std::make_shared<std::int64_t>(0);
};

// Starts the search and returns its stream. `include` tells whether a VM's hits may be shown. With a gate, the
// search takes a new generation and stops delivering once a newer one is taken. `clock` times the VMs' searches.
std::shared_ptr<platform::AsyncChannel<std::vector<FeedPaletteItem>>> paletteTextSearch(
    platform::Scheduler& clock, std::vector<FeedPaletteAccount> accounts, std::string query, std::map<std::string, std::string> titles,
    std::function<bool(const std::string& vmName)> include, PaletteSearchGate* gate = nullptr);

}  // namespace orvek
