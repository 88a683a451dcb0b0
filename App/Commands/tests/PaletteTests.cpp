// Palette ranking of fixed items (groups, cap, marks, ties, cancellation) and the palette model on the virtual
// clock: the first ranking, debounced text search with its batches, the keys and the places a click chooses.

#include <gtest/gtest.h>

#include "App/Commands/CommandPalette.h"
#include "App/Commands/PaletteRanker.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;
using Group = PaletteItem::Group;

namespace {

PaletteItem paletteItem(std::string id, std::string title, Group group, std::optional<std::string> chatKey = {},
                        std::optional<std::string> subtitle = {}, bool onlyWhenSearching = false) {
  PaletteItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.group = group;
  item.chatKey = std::move(chatKey);
  item.subtitle = std::move(subtitle);
  item.onlyWhenSearching = onlyWhenSearching;
  return item;
}

std::vector<std::string> idsOf(const std::vector<PaletteItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

std::vector<std::string> ranked(const std::vector<PaletteItem>& items, const std::string& query,
                                std::size_t limit = PaletteRanker::kLimit) {
  return idsOf(PaletteRanker::apply(items, PaletteRanker::rank(PaletteRanker::entries(items), query, limit)));
}

}  // namespace

TEST(PaletteRanking, TargetsAndTrimming) {
  auto hit = paletteItem("h", "Login bug", Group::fullText, "vm/c", "the \x02" "attic\x03 door");
  EXPECT_EQ(PaletteRanker::rankTarget(hit), "Login bug the attic door");
  EXPECT_EQ(PaletteRanker::rankTarget(paletteItem("t", "New Chat", Group::action)), "New Chat");
  EXPECT_EQ(PaletteRanker::trimmedQuery(" \tab c\t "), "ab c");
}

TEST(PaletteRanking, OrderTable) {
  const std::vector<PaletteItem> items = {
      paletteItem("tab-web", "Web on vm1", Group::tab),
      paletteItem("cmd-new-chat", "New Chat", Group::action),
      paletteItem("chat-web", "Website redesign", Group::chat, "vm1/c1"),
      paletteItem("vm-web", "webserver", Group::vm),
      paletteItem("archived-web", "Old web notes", Group::archived, "vm1/c9", std::nullopt, true),
      paletteItem("vm-cmd", "Restart vm1", Group::vm, std::nullopt, std::nullopt, true),
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      // Empty (or blank) query: the supplied order, without "only when searching" items.
      {"", {"tab-web", "cmd-new-chat", "chat-web", "vm-web"}},
      {" \t ", {"tab-web", "cmd-new-chat", "chat-web", "vm-web"}},
      // Two characters: grouped in group order.
      {"we", {"tab-web", "chat-web", "vm-web", "archived-web"}},
      // Three and more: by score, whatever the group.
      {"webs", {"vm-web", "chat-web", "archived-web"}},
      // Two words in any order.
      {"vm1 web", {"tab-web"}},
      {"zq", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ranked(items, c.query), c.ids) << "'" << c.query << "'";
}

TEST(PaletteRanking, TiesGroupsTextHitsAndDuplicates) {
  // Equal titles: equal scores fall back to group order, then the supplied order.
  const std::vector<PaletteItem> ties = {
      paletteItem("vm-a", "alpha", Group::vm),        paletteItem("chat-a", "alpha", Group::chat, "k1"),
      paletteItem("chat-b", "alpha", Group::chat, "k2"), paletteItem("tab-a", "alpha", Group::tab),
  };
  EXPECT_EQ(ranked(ties, "alpha"), (std::vector<std::string>{"tab-a", "chat-a", "chat-b", "vm-a"}));

  // A text hit that does not fuzzy-match stays, below every match; hits of a listed conversation go.
  const std::vector<PaletteItem> hits = {
      paletteItem("chat-1", "Deploy pipeline", Group::chat, "vm/c1"),
      paletteItem("hit-1", "Deploy pipeline", Group::fullText, "vm/c1", "\x02" "deploy\x03 it"),
      paletteItem("hit-2", "Other", Group::fullText, "vm/c2", "no match here"),
      paletteItem("hit-3", "Other again", Group::fullText, "vm/c2", "nothing either"),
  };
  EXPECT_EQ(ranked(hits, "deploy"), (std::vector<std::string>{"chat-1", "hit-2"}));
  // A chat row is never dropped, even below a hit of its own conversation.
  const std::vector<PaletteItem> chatBelow = {
      paletteItem("hit-1", "deploy", Group::fullText, "vm/c1"),
      paletteItem("chat-1", "deploy the pipeline to staging", Group::chat, "vm/c1"),
  };
  EXPECT_EQ(ranked(chatBelow, "deploy"), (std::vector<std::string>{"hit-1", "chat-1"}));
}

TEST(PaletteRanking, CapAndCancellation) {
  std::vector<PaletteItem> many;
  for (int i = 0; i < 1000; ++i) many.push_back(paletteItem("i" + std::to_string(i), "item " + std::to_string(i), Group::chat));
  EXPECT_EQ(ranked(many, "").size(), 300u);
  EXPECT_EQ(ranked(many, "item").size(), 300u);
  const auto top = ranked(many, "item", 3);
  EXPECT_EQ(top, (std::vector<std::string>{"i0", "i1", "i2"}));

  platform::CancellationToken token;
  token.cancel();
  EXPECT_TRUE(PaletteRanker::rank(PaletteRanker::entries(many), "item", 300, &token).empty());
  EXPECT_FALSE(PaletteRanker::rank(PaletteRanker::entries(many), "", 300, &token).empty());  // nothing to score
}

TEST(PaletteSubtitles, MarkedSpansAreBold) {
  struct Case {
    std::string subtitle;
    QString rich;
  };
  const std::vector<Case> cases = {
      {"the \x02" "attic\x03 door", "the <b>attic</b> door"},
      {"plain", "plain"},
      {"a\x03" "b\x02" "c", "abc"},  // no end mark after the start: plain
      {"\x02" "x\x03\x03y", "<b>x</b>y"},
      {"<&>\x02" "<i>\x03", "&lt;&amp;&gt;<b>&lt;i&gt;</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandPaletteModel::subtitleRichText(c.subtitle), c.rich);
}

TEST(PalettePlaces, ClicksChooseThePlace) {
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers mods;
    OpenPlace place;
  };
  const std::vector<Case> cases = {
      {Qt::LeftButton, Qt::NoModifier, OpenPlace::current},
      {Qt::LeftButton, Qt::ControlModifier, OpenPlace::newTab},
      {Qt::LeftButton, Qt::AltModifier, OpenPlace::split},
      {Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, OpenPlace::split},
      {Qt::MiddleButton, Qt::ControlModifier, OpenPlace::newTab},
      {Qt::RightButton, Qt::ControlModifier, OpenPlace::current},
      {Qt::NoButton, Qt::AltModifier, OpenPlace::current},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandPaletteModel::placeForClick(c.button, c.mods), c.place);
}

namespace {

// A palette over fixed sources whose text search answers from the test.
struct PaletteFixture {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::vector<std::string> searches;
  std::shared_ptr<platform::AsyncChannel<CommandPaletteModel::Batch>> channel;
  std::vector<std::pair<OpenPlace, std::string>> opened;
  int dismissed = 0;
  std::unique_ptr<CommandPaletteModel> model;

  PaletteFixture() {
    CommandPaletteModel::Sources sources;
    sources.baseItems = {paletteItem("tab-1", "Login page", Group::tab),
                         paletteItem("cmd-1", "New Chat", Group::action)};
    sources.loadChats = []() -> QCoro::Task<std::vector<PaletteItem>> {
      co_return std::vector<PaletteItem>{paletteItem("chat-1", "Attic renovation", Group::chat, "vm/c1")};
    };
    sources.searchText = [this](const std::string& query, const std::map<std::string, std::string>& titles) {
      searches.push_back(query + (titles.contains("vm/c1") ? "+titles" : ""));
      channel = std::make_shared<platform::AsyncChannel<CommandPaletteModel::Batch>>();
      return channel;
    };
    sources.opening = [this](OpenPlace place, const std::function<void()>& action) {
      EXPECT_EQ(dismissed, 1);  // the palette closes before the item runs
      action();
      opened.back().first = place;
    };
    sources.onDismiss = [this] { ++dismissed; };
    for (auto& item : sources.baseItems) {
      item.run = [this, id = item.id] { opened.push_back({OpenPlace::current, id}); };
    }
    // Ranks inline on the test's thread.
    model = std::make_unique<CommandPaletteModel>(
        std::move(sources), [](std::vector<PaletteRanker::Entry> entries, std::string query,
                               platform::CancellationToken token) -> QCoro::Task<std::vector<std::size_t>> {
          co_return PaletteRanker::rank(entries, query, PaletteRanker::kLimit, &token);
        });
  }
};

}  // namespace

TEST(PaletteModel, FirstRankingChatsAndKeys) {
  PaletteFixture f;
  auto& m = *f.model;
  EXPECT_FALSE(m.ranked.peek());
  EXPECT_EQ(m.emptyText(), "Loading\u2026");
  m.start();
  f.vs.runUntilIdle();
  EXPECT_EQ(idsOf(m.results.peek()), (std::vector<std::string>{"tab-1", "cmd-1", "chat-1"}));
  EXPECT_EQ(m.highlight.peek(), 0);

  m.move(-1);  // wraps to the last row
  EXPECT_EQ(m.highlight.peek(), 2);
  EXPECT_EQ(m.keyboardTarget.peek(), "chat-1");
  m.move(+1);
  EXPECT_EQ(m.highlight.peek(), 0);
  m.move(+1);
  m.runHighlighted(OpenPlace::split);  // "cmd-1"
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0], std::make_pair(OpenPlace::split, std::string("cmd-1")));

  m.setQuery("zzz");
  f.vs.runUntilIdle();
  EXPECT_TRUE(m.results.peek().empty());
  EXPECT_EQ(m.emptyText(), "No matches");
  m.move(+1);  // nothing to move over
  EXPECT_EQ(m.highlight.peek(), 0);
  f.dismissed = 0;
  m.runHighlighted(OpenPlace::current);
  EXPECT_EQ(f.dismissed, 0);  // Return on an empty list leaves the palette open
}

TEST(PaletteModel, TextSearchDebounceBatchesAndStaleHits) {
  PaletteFixture f;
  auto& m = *f.model;
  m.start();
  f.vs.runUntilIdle();

  // Short queries never search; the third character searches 0.12 s after the last keystroke.
  m.setQuery("a");
  m.setQuery("at");
  f.vs.advance(0.5);
  EXPECT_TRUE(f.searches.empty());
  m.setQuery("att");
  f.vs.advance(0.1);
  m.setQuery("atti");
  f.vs.advance(0.1);
  EXPECT_TRUE(f.searches.empty());
  f.vs.advance(0.03);
  EXPECT_EQ(f.searches, std::vector<std::string>{"atti+titles"});

  // Batches join as they arrive; a hit delivered twice is listed once; a hit of a listed chat goes.
  f.channel->yield({paletteItem("hit-1", "Attic renovation", Group::fullText, "vm/c1", "\x02" "atti\x03" "c"),
                    paletteItem("hit-2", "Roof repairs", Group::fullText, "vm/c2", "notes about the \x02" "atti\x03" "c stairs")});
  f.vs.runUntilIdle();
  EXPECT_EQ(m.textBatches(), 1);
  EXPECT_EQ(idsOf(m.results.peek()), (std::vector<std::string>{"chat-1", "hit-2"}));
  f.channel->yield({paletteItem("hit-2", "Roof repairs", Group::fullText, "vm/c2", "again")});
  f.vs.runUntilIdle();
  EXPECT_EQ(m.textBatches(), 2);
  EXPECT_EQ(m.textHits().size(), 2u);

  // A trailing space keeps the hits (same trimmed query) until the new search delivers.
  m.setQuery("atti ");
  f.vs.runUntilIdle();
  EXPECT_EQ(idsOf(m.results.peek()), (std::vector<std::string>{"chat-1", "hit-2"}));
  // A longer query drops the old hits at once; its empty search re-ranks once.
  m.setQuery("attic");
  f.vs.runUntilIdle();
  EXPECT_EQ(idsOf(m.results.peek()), (std::vector<std::string>{"chat-1"}));
  const auto before = m.textBatches();
  f.vs.advance(0.2);
  f.channel->finish();
  f.vs.runUntilIdle();
  EXPECT_EQ(m.textBatches(), before + 1);
  EXPECT_TRUE(m.textHits().empty());
  EXPECT_EQ(m.textHitsQuery(), "attic");

  // Going back to two characters clears the hits.
  m.setQuery("at");
  f.vs.runUntilIdle();
  EXPECT_TRUE(m.textHits().empty());
}

TEST(PaletteModel, ANewerKeyCancelsTheRunningRanking) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  std::vector<std::string> started;
  CommandPaletteModel::Sources sources;
  sources.baseItems = {paletteItem("a", "alpha", Group::action), paletteItem("b", "beta", Group::action)};
  // A slow ranker: answers after a second unless cancelled.
  CommandPaletteModel model(std::move(sources),
                            [&](std::vector<PaletteRanker::Entry> entries, std::string query,
                                platform::CancellationToken token) -> QCoro::Task<std::vector<std::size_t>> {
                              started.push_back(query);
                              co_await platform::sleep(platform::seconds(1), token);
                              co_return PaletteRanker::rank(entries, query, PaletteRanker::kLimit, &token);
                            });
  model.start();
  vs.advance(0.5);
  model.setQuery("alp");
  vs.advance(0.5);  // the first ranking's time passes; it was cancelled and changes nothing
  EXPECT_FALSE(model.ranked.peek());
  vs.advance(0.6);
  EXPECT_EQ(started, (std::vector<std::string>{"", "alp"}));
  EXPECT_EQ(idsOf(model.results.peek()), std::vector<std::string>{"a"});
}
