/*
 * Answers a text query with a stream of palette item batches, all produced by one task. The task
 * searches the accounts' local stores and yields their hits as a single batch, pauses, then asks
 * the VM agents and yields a batch for each outcome that has hits. Every batch passes through one
 * check of the cancellation token and of the search's generation, which goes stale as soon as the
 * same gate starts another search.
 */
#include "App/HomeFeed/FeedPalette.h"

#include "App/HomeFeed/FeedSearch.h"
#include "App/Markdown/MarkdownPreview.h"
#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VoiceTools/VoiceSearch.h"
#include "AppCore/FeedSearchQuery.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Cancellation.h"

namespace orvek {

FeedPaletteItem paletteTextHitItem(const std::string& vmName, const std::string& conversationID,
                                   const std::optional<std::string>& fallbackTitle,
                                   const std::optional<std::string>& snippet, const std::string& accountID,
                                   const std::string& source, const std::map<std::string, std::string>& titles) {
  FeedPaletteItem item;
  item.chatKey = vmName + "/" + conversationID;
  // The source is part of the id, so a conversation found in both stages gives two distinct items:
  // "text-cache-box/c1" and "text-server-box/c1" for conversation c1 on VM box.
  item.id = "text-" + source + "-" + item.chatKey;
  // An empty title in the map counts as missing and falls through to the fallback.
  if (auto it = titles.find(item.chatKey); it != titles.end() && !it->second.empty()) {
    item.title = it->second;
  } else if (fallbackTitle && !fallbackTitle->empty()) {
    item.title = *fallbackTitle;
  } else {
    item.title = "Untitled chat";
  }
  item.subtitle = snippet ? *snippet + " \u00B7 " + vmName : vmName;
  item.vmName = vmName;
  item.conversationID = conversationID;
  item.accountID = accountID;
  return item;
}

std::shared_ptr<platform::AsyncChannel<std::vector<FeedPaletteItem>>> paletteTextSearch(
    platform::Scheduler& clock, std::vector<FeedPaletteAccount> accounts, std::string query, std::map<std::string, std::string> titles,
    std::function<bool(const std::string& vmName)> include, PaletteSearchGate* gate) {
  using Batch = std::vector<FeedPaletteItem>;
  auto channel = std::make_shared<platform::AsyncChannel<Batch>>();
  auto producer = channel->producer();
  // The generation is taken here, before the task starts, so an older search turns stale at once.
  // Without a gate both numbers are 0 and nothing raises the private counter, so the search always
  // counts as current. Sharing the counter lets the task read it even after the gate is gone.
  const std::int64_t generation = gate ? gate->next() : 0;
  auto shared = gate ? gate->shared() : std::make_shared<std::int64_t>(0);
  auto current = [shared, generation] { return *shared == generation; };

  auto task = platform::TaskHandle<>::start([producer, accounts = std::move(accounts), query = std::move(query),
                                             titles = std::move(titles), include = std::move(include),
                                             current, clock = &clock](platform::CancellationToken token) mutable
                                            -> QCoro::Task<> {
    // False means stop: the search was cancelled, a newer one started, or the channel did not take
    // the batch. The checks come first, so a stale batch never reaches `yield`.
    auto deliver = [&](Batch batch) { return !token.isCancelled() && current() && producer.yield(std::move(batch)); };
    // Local stage: every account's store, one after another.
    Batch local;
    for (const auto& account : accounts) {
      if (!account.syncEngine || !account.syncEngine->client()) continue;
      // The snippet is cut from the message's text as the transcript shows it, not from its Markdown.
      const auto hits = co_await account.syncEngine->client()->searchMessages(
          query, kPaletteLocalHitLimit, [](std::string_view stored) { return markdownPreviewText(stored); });
      for (const auto& hit : hits) {
        if (!include || include(hit.vmName)) {
          // Local hits carry no fallback title: a conversation missing from `titles` shows as
          // "Untitled chat".
          local.push_back(paletteTextHitItem(hit.vmName, hit.conversationID, std::nullopt, hit.snippet,
                                             account.accountID, "cache", titles));
        }
      }
    }
    // The local batch goes out even when it is empty. An inactive query ends here, with its local
    // hits already delivered.
    if (!deliver(std::move(local)) || !FeedSearchQuery(query).isActive()) {
      producer.finish();
      co_return;
    }
    // A short pause keeps quick keystrokes from reaching the agents.
    try {
      // Cancelling wakes the sleep with an exception. It is swallowed so that the check below ends
      // the stream the same way for a cancelled and for a superseded search.
      co_await platform::sleep(platform::seconds(kPalettePauseSeconds), token);
    } catch (const platform::CancellationError&) {
    }
    if (token.isCancelled() || !current()) {
      producer.finish();
      co_return;
    }
    // Server stage: every VM at once; a VM that fails adds nothing.
    std::vector<FeedVMSearchTarget> targets;
    // Filled in step with `targets`: the same index in both belongs to one VM.
    std::vector<std::string> targetAccounts;  // the account of each target
    for (const auto& account : accounts) {
      std::vector<std::pair<std::string, std::string>> pairs;
      if (account.syncEngine) pairs = co_await VoiceSearch::storedVMAgentURLs(*account.syncEngine);
      for (const auto& [vmName, url] : pairs) {
        if (include && !include(vmName)) continue;
        targets.push_back({account.api, vmName, url, query});
        targetAccounts.push_back(account.accountID);
      }
    }
    // The callback refers to locals of this coroutine, which stay alive because the search is
    // awaited below. Its result tells the search whether to go on.
    std::function<bool(FeedVMSearchOutcome)> onOutcome = [&](FeedVMSearchOutcome outcome) {
      if (outcome.hits.empty()) return !token.isCancelled() && current();
      std::string accountID;
      // An outcome carries no account, so it is found again by VM name and agent URL together; the
      // name alone could match VMs of two accounts. If both values repeat, the first account
      // listed gets the hits.
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].vmName == outcome.vmName && targets[i].drevanURL == outcome.drevanURL) {
          accountID = targetAccounts[i];
          break;
        }
      }
      Batch batch;
      for (const auto& hit : outcome.hits) {
        // The agent's snippet is cut from the message's Markdown: it reads as its text, the search marks kept.
        const auto snippet = hit.searchSnippet ? std::optional(markdownSnippetText(*hit.searchSnippet)) : std::nullopt;
        batch.push_back(
            paletteTextHitItem(outcome.vmName, hit.conversationID, hit.slug, snippet, accountID, "server", titles));
      }
      return deliver(std::move(batch));
    };
    const std::optional<double> defaultTimeout;
    co_await searchVMsConcurrently(*clock, targets, kPaletteServerHitLimit, defaultTimeout, onOutcome, token);
    producer.finish();
  });
  // The consumer going away stops the search.
  producer.setOnTermination([task](platform::ChannelTermination) { task.cancel(); });
  return channel;
}

}  // namespace orvek
