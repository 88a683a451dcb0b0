// Message text that a write leaves waiting to be indexed: searches find it at once and alike without indexing it, the
// writer's idle upkeep indexes it, and rows a crash left waiting are indexed after the next start.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <thread>
#include <tuple>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

using Hit = std::tuple<std::string, std::string, std::string>;  // conversation, VM, snippet

std::vector<Hit> hitsOf(const std::vector<MessageTextHit>& hits) {
  std::vector<Hit> out;
  for (const auto& h : hits) out.emplace_back(h.conversationID, h.vmName, h.snippet);
  return out;
}

std::vector<Hit> hitsOf(const std::vector<Store::TextMatch>& matches) {
  std::vector<Hit> out;
  for (const auto& m : matches) out.emplace_back(m.conversationID, m.vmName, m.text);
  return out;
}

// The phrase query of one search term, and the pattern of a short one when given, as the search builds them.
SqlArguments phraseArgs(const std::string& term, const std::string& shortTerm = "") {
  SqlArguments args;
  args.emplace_back(std::in_place_type<std::string>, "\"" + term + "\"");
  if (!shortTerm.empty()) args.emplace_back(std::in_place_type<std::string>, Store::likePattern(shortTerm));
  args.emplace_back(std::in_place_type<std::int64_t>, 10);
  return args;
}

std::int64_t waitingCount(Store& store) {
  return count(store, "SELECT COUNT(*) FROM chat_text_waiting");
}

void writeFrames(Store& store, const std::vector<std::vector<DrevanWire::DrevanMessage>>& frames) {
  std::vector<StreamFrameWrite> writes;
  for (const auto& messages : frames) {
    StreamFrameWrite w;
    w.conversationID = messages.front().conversationID;
    w.vmName = "vm";
    w.messages = messages;
    writes.push_back(std::move(w));
  }
  const auto result = store.applyStreamFrames(writes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.outcomes.size(), frames.size());
}

bool waitUntil(const std::function<bool()>& done) {
  for (int waited = 0; waited < 20'000; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace

// Rows left waiting (some new, one changed since by a write that indexes at once, one deleted, one turned into a
// kind that is not indexed) are found by a search exactly as if every row had been indexed in its write: the same
// conversations, order and snippets, for terms in the index, among the waiting rows, in both, and folded cases.
TEST(WaitingTextTest, SearchFindsWaitingRowsAsIfIndexed) {
  Store waiting;
  Store indexed;
  for (Store* store : {&waiting, &indexed}) {
    ASSERT_TRUE(store->applyStreamFrame(conversation("a"), {message("a1", "a", 1, "deploy the Café server")},
                                        std::nullopt, "a", "vm"));
    ASSERT_TRUE(store->applyStreamFrame(conversation("b"), {}, std::nullopt, "b", "vm"));
  }
  const std::vector<DrevanWire::DrevanMessage> later = {
      message("b1", "b", 1, "deploy database migration", "user", 1500),
      message("b2", "b", 2, "ÉCOLE timeout waiting", "agent", 1600),
      message("a2", "a", 2, "review of the socket latency", "user", 1700),
      message("b3", "b", 3, "gone before the search", "user", 1800), message("b4", "b", 4, "warning text", "user", 1900),
  };
  waiting.dbWriter().write([&](SqliteConnection& db) {
    StoreSchema::DeferredIndexing indexing(db);
    Store::upsertMessages(db, later, "vm");
    indexing.leaveWaiting();
  });
  indexed.dbWriter().write([&](SqliteConnection& db) { Store::upsertMessages(db, later, "vm"); });
  EXPECT_EQ(waitingCount(waiting), 5);
  EXPECT_EQ(waitingCount(indexed), 0);
  for (Store* store : {&waiting, &indexed}) {
    onWriter(*store, [](SqliteConnection& db) {
      db.execute("DELETE FROM message WHERE messageID = 'b3'");
      db.execute("UPDATE message SET type = 'warning' WHERE messageID = 'b4'");
    });
    ASSERT_TRUE(store->applyStreamFrame(std::nullopt, {message("a2", "a", 2, "review of the socket latency again", "user", 1700)},
                                        std::nullopt, "a", "vm"));
  }
  EXPECT_EQ(waitingCount(waiting), 2);  // b1 and b2: the others were deleted or written again

  const std::vector<std::string> queries = {"deploy", "école", "café", "socket latency again", "gone before",
                                            "warning", "timeout wa", "deploy db", "ri"};
  std::vector<std::vector<Hit>> expected;
  for (const auto& q : queries) expected.push_back(hitsOf(indexed.searchMessageText(q, 10)));
  EXPECT_EQ(expected[0].size(), 2u);
  EXPECT_EQ(expected[1].size(), 1u);

  // Searched on a reader as they wait...
  const std::string like = " AND f.text LIKE ? ESCAPE '\\'";
  for (const auto& [term, shortTerm] : std::vector<std::pair<std::string, std::string>>{
           {"deploy", ""}, {"école", ""}, {"café", ""}, {"socket latency again", ""}, {"timeout", "wa"},
           {"deploy", "se"}, {"deploy", "db"}}) {
    SCOPED_TRACE(term + " " + shortTerm);
    const std::string clause = shortTerm.empty() ? "" : like;
    auto direct = waiting.read([&](SqliteConnection& db) {
      return Store::fetchMessageTextMatches(db, clause, phraseArgs(term, shortTerm));
    });
    auto reference = indexed.read([&](SqliteConnection& db) {
      return Store::fetchTextMatches(db, "chat_text", clause, phraseArgs(term, shortTerm));
    });
    ASSERT_TRUE(direct && reference);
    EXPECT_EQ(hitsOf(*direct), hitsOf(*reference));
    if (term == "deploy" && shortTerm.empty()) {
      EXPECT_EQ(direct->size(), 2u);
    }
    if (shortTerm == "wa") {
      EXPECT_EQ(direct->size(), 1u);
    }
  }
  EXPECT_EQ(waitingCount(waiting), 2);
  // ...and by the search, which leaves their indexing to the writer's upkeep (an in-memory store has none): it
  // writes nothing.
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(hitsOf(waiting.searchMessageText(queries[i], 10)), expected[i]);
  }
  EXPECT_EQ(waitingCount(waiting), 2);
  onWriter(waiting, [](SqliteConnection& db) {
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text"), 2);  // a1 and a2
  });
}

class WaitingTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  std::string path() const { return dir.filePath("account.sqlite").toStdString(); }
  QTemporaryDir dir;
};

// A file cache's group write records its messages' text as waiting in the same transaction, publishes the same
// changes in the same order as the frames written one by one, a search right after finds every message, and the
// idle upkeep indexes the rows with commits that still wait for a disk sync afterwards.
TEST_F(WaitingTextFileTest, GroupLeavesTextWaitingUntilTheWriterIsIdle) {
  const std::vector<std::vector<DrevanWire::DrevanMessage>> frames = {
      {message("m1", "a", 1, "alpha kilo")},
      {message("m2", "b", 1, "bravo lima"), message("m3", "b", 2, "charlie mike")},
      {message("m1", "a", 1, "alpha kilo changed")},
      {message("m4", "a", 2, "delta november", "agent")},
  };
  std::vector<StoreChange> oneByOne;
  {
    Store single(dir.filePath("single.sqlite").toStdString(), 2);
    for (const char* id : {"a", "b"}) ASSERT_TRUE(single.applyStreamFrame(conversation(id), {}, std::nullopt, id, "vm"));
    auto feed = single.changes();
    for (const auto& f : frames) single.applyStreamFrame(std::nullopt, f, std::nullopt, f.front().conversationID, "vm");
    oneByOne = feed.drain();
  }
  ASSERT_EQ(oneByOne.size(), frames.size());

  Store store(path(), 2);
  for (const char* id : {"a", "b"}) ASSERT_TRUE(store.applyStreamFrame(conversation(id), {}, std::nullopt, id, "vm"));
  onWriter(store, [](SqliteConnection& db) {
    db.executeScript(
        "CREATE TEMP TABLE recorded (messageRow INTEGER);\n"
        "CREATE TEMP TRIGGER note_waiting AFTER INSERT ON chat_text_waiting\n"
        "BEGIN INSERT INTO recorded VALUES (new.messageRow); END;");
  });
  auto feed = store.changes();
  writeFrames(store, frames);
  EXPECT_EQ(feed.drain(), oneByOne);
  EXPECT_EQ(count(store, "SELECT COUNT(DISTINCT messageRow) FROM temp.recorded"), 4);
  for (const auto& [query, conversationID] : std::vector<std::pair<std::string, std::string>>{
           {"alpha kilo changed", "a"}, {"lima", "b"}, {"charlie", "b"}, {"november", "a"}}) {
    SCOPED_TRACE(query);
    const auto hits = store.searchMessageText(query, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].conversationID, conversationID);
  }
  writeFrames(store, {{message("m5", "b", 3, "echo oscar")}});
  EXPECT_TRUE(waitUntil([&] { return waitingCount(store) == 0; }));
  onWriter(store, [](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text"), 5);
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
    EXPECT_EQ(db.fetchInt64("PRAGMA synchronous"), 2);
  });
  EXPECT_EQ(store.searchMessageText("echo oscar", 10).size(), 1u);
}

// Rows committed but not yet indexed when the app stopped (as a crash leaves them) are found by a search after the
// next start, and the writer indexes them once it is idle.
TEST_F(WaitingTextFileTest, RowsLeftWaitingAreIndexedAfterTheNextStart) {
  {
    Store store(path(), 2);
    ASSERT_TRUE(store.applyStreamFrame(conversation("c"), {}, std::nullopt, "c", "vm"));
  }
  {
    // One message indexed in its write, two written and committed, recorded as waiting, never indexed.
    auto db = SqliteConnection::open(path());
    db->inTransaction(SqliteConnection::TransactionKind::immediate, [&] {
      Store::upsertMessages(*db, {message("m1", "c", 1, "indexed long ago")}, "vm");
      StoreSchema::DeferredIndexing indexing(*db);
      Store::upsertMessages(*db, {message("m2", "c", 2, "papa quebec"), message("m3", "c", 3, "romeo sierra")}, "vm");
      indexing.leaveWaiting();
    });
    EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"), 2);
    EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM chat_text"), 1);
  }
  Store store(path(), 2);
  EXPECT_EQ(store.searchMessageText("quebec", 10).size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return waitingCount(store) == 0; }));
  EXPECT_EQ(store.searchMessageText("romeo sierra", 10).size(), 1u);
  EXPECT_EQ(store.searchMessageText("long ago", 10).size(), 1u);
  onWriter(store, [](SqliteConnection& db) {
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text"), 3);
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  });
}

// The writer's upkeep indexes waiting rows oldest first in steps of bounded text, up to a given row; rows whose
// message went or is no longer indexed leave without an entry.
TEST(WaitingTextTest, IndexingStepsAreBoundedAndOldestFirst) {
  Store store;
  ASSERT_TRUE(store.applyStreamFrame(conversation("c"), {}, std::nullopt, "c", "vm"));
  const std::string text(3000, 'x');
  store.dbWriter().write([&](SqliteConnection& db) {
    StoreSchema::DeferredIndexing indexing(db);
    std::vector<DrevanWire::DrevanMessage> batch;
    for (int i = 1; i <= 6; ++i) batch.push_back(message("m" + std::to_string(i), "c", i, text + std::to_string(i)));
    Store::upsertMessages(db, batch, "vm");
    indexing.leaveWaiting();
  });
  onWriter(store, [](SqliteConnection& db) { db.execute("DELETE FROM message WHERE messageID = 'm1'"); });
  EXPECT_EQ(waitingCount(store), 5);
  onWriter(store, [](SqliteConnection& db) {
    const auto first = db.fetchInt64("SELECT MIN(messageRow) FROM chat_text_waiting").value_or(0);
    EXPECT_TRUE(StoreSchema::indexWaitingRows(db, 5000));  // two rows of 3 KB reach 5 KB
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"), 3);
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text WHERE rowid IN (?, ?)", sqlArgs(first, first + 1)), 2);
    EXPECT_TRUE(StoreSchema::indexWaitingRows(db, 1, first + 2));  // at least one row, none past the bound
    EXPECT_FALSE(StoreSchema::indexWaitingRows(db, 0, first + 2));
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"), 2);
    EXPECT_TRUE(StoreSchema::indexWaitingRows(db, 0));
    EXPECT_FALSE(StoreSchema::indexWaitingRows(db, 0));
    EXPECT_EQ(db.fetchInt64("SELECT COUNT(*) FROM chat_text"), 5);
    db.execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  });
}

namespace {

// The answer of one search as the plain grouped query gives it, each match carrying its text through the grouping:
// the matches in the index and, when the store has rows waiting, those among them whose text holds every term, in
// the order of their rows.
std::vector<Hit> groupedWithText(SqliteConnection& db, const std::vector<std::string>& terms,
                                 const std::string& shortTerm, std::int64_t limit) {
  std::string match;
  std::string has;
  SqlArguments args;
  for (const auto& t : terms) match += (match.empty() ? "\"" : " \"") + t + "\"";
  args.emplace_back(std::in_place_type<std::string>, match);
  for (const auto& t : terms) {
    has += " AND instr(lower(m.displayText), lower(?)) > 0";
    args.emplace_back(std::in_place_type<std::string>, t);
  }
  if (!shortTerm.empty()) args.emplace_back(std::in_place_type<std::string>, Store::likePattern(shortTerm));
  args.emplace_back(std::in_place_type<std::int64_t>, limit);
  auto stmt = db.prepareUncached(
      "SELECT m.vmName, m.conversationID, max(m.createdAt), f.text\n"
      "FROM (SELECT rowid AS textRow, text FROM chat_text WHERE chat_text MATCH ?\n"
      "      UNION ALL\n"
      "      SELECT m.rowid, m.displayText FROM chat_text_waiting w JOIN message m ON m.rowid = w.messageRow\n"
      "      WHERE m.type IN ('user', 'agent') AND m.displayText != ''" + has + "\n"
      "      ORDER BY textRow LIMIT -1) f\n"
      "JOIN message m ON m.rowid = f.textRow\n"
      "WHERE 1" + std::string(shortTerm.empty() ? "" : " AND f.text LIKE ? ESCAPE '\\'") + "\n"
      "GROUP BY m.vmName, m.conversationID\n"
      "ORDER BY max(m.createdAt) DESC\n"
      "LIMIT ?",
      args);
  std::vector<Hit> out;
  while (stmt.step()) {
    auto row = stmt.row();
    out.emplace_back(row.text(1), row.text(0), row.text(3));
  }
  return out;
}

}  // namespace

// Many matches, each a few KB, in conversations whose newest matching messages share their time (so which message's
// text is shown comes down to the order the grouping meets them) and conversations that share their newest time
// (the order among them and which of them the limit keeps): the search shows the same conversations in the same
// order with the same message's text as the grouped query that carries every match's text, whether the rows wait
// to be indexed, are in the index, or some of each, with and without a short term; and the search, as before,
// writes nothing.
TEST_F(WaitingTextFileTest, ManyMatchesShowTheTextTheGroupingChose) {
  Store store(path(), 2);
  constexpr int kConversations = 12;
  constexpr int kPerConversation = 150;  // 1,800 matches of about 4 KB: far more than a reader keeps in memory
  std::vector<std::vector<DrevanWire::DrevanMessage>> frames;
  for (int c = 0; c < kConversations; ++c) {
    const std::string id = "c" + std::to_string(c);
    ASSERT_TRUE(store.applyStreamFrame(conversation(id), {}, std::nullopt, id, "vm"));
    std::vector<DrevanWire::DrevanMessage> messages;
    for (int i = 1; i <= kPerConversation; ++i) {
      std::string text = "message " + std::to_string(i) + " of " + id + ": deploy the database migration";
      while (text.size() < 4000) text += " and wait for the server " + std::to_string(i);
      // Every third conversation's messages all share one time; pairs of conversations share their newest time.
      const double at = c % 3 == 0 ? 5000 : 1000 + (c / 2) * 100 + (i % 40);
      messages.push_back(message(id + "-" + std::to_string(i), id, i, text, i % 2 ? "agent" : "user", at));
    }
    frames.push_back(std::move(messages));
  }
  // The writer's upkeep would index the rows meanwhile: the states compared below are set by hand.
  store.dbWriter().holdUpkeep();
  writeFrames(store, frames);
  const auto searches = std::vector<std::tuple<std::vector<std::string>, std::string, std::int64_t>>{
      {{"database", "migration"}, "", 10}, {{"deploy"}, "", 5}, {{"migration"}, "of", 20},
      {{"message 7"}, "", 20},           {{"server 14"}, "c1", 20}, {{"wait for"}, "zz", 10}};
  const auto compare = [&](const char* state) {
    for (const auto& [terms, shortTerm, limit] : searches) {
      SCOPED_TRACE(std::string(state) + ": " + terms.front() + " " + shortTerm);
      std::string query;
      for (const auto& t : terms) query += "\"" + t + "\" ";
      query += shortTerm;
      const auto expected = store.read([&](SqliteConnection& db) { return groupedWithText(db, terms, shortTerm, limit); });
      ASSERT_TRUE(expected);
      const std::string like = shortTerm.empty() ? "" : " AND f.text LIKE ? ESCAPE '\\'";
      SqlArguments args;
      std::string match;
      for (const auto& t : terms) match += (match.empty() ? "\"" : " \"") + t + "\"";
      args.emplace_back(std::in_place_type<std::string>, match);
      if (!shortTerm.empty()) args.emplace_back(std::in_place_type<std::string>, Store::likePattern(shortTerm));
      args.emplace_back(std::in_place_type<std::int64_t>, limit);
      const auto found = store.read([&](SqliteConnection& db) { return Store::fetchMessageTextMatches(db, like, args); });
      ASSERT_TRUE(found);
      EXPECT_EQ(hitsOf(*found), *expected);
      if (shortTerm != "zz") {
        EXPECT_FALSE(expected->empty());
      }
      // What the user is shown: the snippets cut from those texts, in that order.
      std::vector<Hit> shown;
      for (const auto& [conversationID, vmName, text] : *expected) {
        std::vector<std::string> all = terms;
        if (!shortTerm.empty()) all.push_back(shortTerm);
        shown.emplace_back(conversationID, vmName, Store::searchSnippet(text, all, 24, 100));
      }
      EXPECT_EQ(hitsOf(store.searchMessageText(query, limit)), shown);
    }
  };
  const auto waitingBefore = waitingCount(store);
  EXPECT_EQ(waitingBefore, kConversations * kPerConversation);
  compare("all waiting");
  EXPECT_EQ(waitingCount(store), waitingBefore);
  // Some in the index, the rest waiting.
  onWriter(store, [](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 3'000'000, 1'000'000); });
  const auto someWaiting = waitingCount(store);
  EXPECT_GT(someWaiting, 0);
  EXPECT_LT(someWaiting, waitingBefore);
  compare("some indexed");
  onWriter(store, [](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 0, 1'000'000); });
  EXPECT_EQ(waitingCount(store), 0);
  compare("all indexed");
  store.dbWriter().releaseUpkeep();
}

// Right after a sync, with the synced messages' text still waiting and older messages in the index, a search shows
// exactly what the same cache shows once every message is indexed: the same conversations in the same order, the
// same snippets, for words, prefixes, phrases, short terms, text in other scripts and case, and queries that match
// nothing. Among the messages: one in the index and one written again since (waiting, though older) that share
// their conversation's newest time, so which of them the snippet comes from is decided by the order of the rows;
// conversations whose newest matches share their time; and characters whose lower case is not what the index folds
// them to (a long s, a final sigma, a dotted capital I, a curly beta, a Kelvin sign).
TEST_F(WaitingTextFileTest, SearchAfterASyncShowsWhatTheIndexedCacheShows) {
  Store store(path(), 2);
  store.dbWriter().holdUpkeep();  // the states compared are set by hand
  const std::vector<std::string> ids = {"alpha", "beta", "gamma", "delta", "eps"};
  for (const auto& id : ids) ASSERT_TRUE(store.applyStreamFrame(conversation(id), {}, std::nullopt, id, "vm"));
  const auto padded = [](std::string text, int n) {
    for (int i = 0; text.size() < 3000; ++i) text += " and then the next step " + std::to_string(n * 100 + i);
    return text;
  };
  // Written and indexed before the sync.
  writeFrames(store, {
      {message("a1", "alpha", 1, padded("deploy the database migration first", 1), "user", 2000),
       message("a2", "alpha", 2, padded("the database migration of the older deploy", 2), "agent", 2000)},
      {message("b1", "beta", 1, "Café menu: the ÉCOLE deploy ran at noon", "user", 1500)},
      {message("g1", "gamma", 1, padded("ſtop the ϐeta server, ΟΔΟΣ and ὁδός", 3), "agent", 1200)},
  });
  onWriter(store, [](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 0); });
  ASSERT_EQ(waitingCount(store), 0);
  // The sync: new messages, and the oldest message of alpha written again (it waits, its row older than a2's).
  writeFrames(store, {
      {message("a1", "alpha", 1, padded("deploy again: the database migration, rewritten", 4), "user", 2000)},
      {message("b2", "beta", 2, "İstanbul office: deploy the Straße café build", "agent", 1900),
       message("b3", "beta", 3, "the database is fine", "user", 1000)},
      {message("d1", "delta", 1, padded("stop the beta server at 9 Kelvin, then deploy", 5), "user", 1900),
       message("d2", "delta", 2, "ΣΊΣΥΦΟΣ wrote the database migration", "agent", 1800)},
      {message("e1", "eps", 1, padded("a migration plan, no deploy yet", 6), "user", 1900)},
  });
  ASSERT_EQ(waitingCount(store), 6);

  const std::vector<std::pair<std::string, std::int64_t>> queries = {
      {"deploy", 10},        {"deploy", 2},           {"databa", 10},         {"migr", 10},
      {"database migration", 10}, {"\"database migration\"", 10}, {"\"migration, rewritten\"", 10},
      {"deploy ab", 10},     {"deploy 9", 10},        {"migration of", 10},   {"café", 10},
      {"CAFÉ école", 10},    {"straße", 10},          {"istanbul", 10},       {"İstanbul", 10},
      {"stop", 10},          {"ſtop", 10},            {"βeta", 10},           {"beta", 10},
      {"σίσυφος", 10},       {"ΣΊΣΥΦΟς", 10},         {"οδοσ", 10},           {"ὁδός", 10},
      {"kelvin", 10},        {"\u212Aelvin", 10},     {"zebra", 10},          {"deploy zebra", 10},
      {"de", 10},            {"\"\"", 10},            {"ΟΔΟΣ Café", 10}};
  std::vector<std::vector<Hit>> afterSync;
  for (const auto& [query, limit] : queries) afterSync.push_back(hitsOf(store.searchMessageText(query, limit)));
  EXPECT_EQ(waitingCount(store), 6);  // the search wrote nothing

  onWriter(store, [](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 0); });
  ASSERT_EQ(waitingCount(store), 0);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].first);
    EXPECT_EQ(afterSync[i], hitsOf(store.searchMessageText(queries[i].first, queries[i].second)));
  }
  // The table covers what it means to: hits in both parts, the rewritten message's snippet, and queries without.
  const auto indexedDeploy = hitsOf(store.searchMessageText("deploy", 10));
  ASSERT_EQ(indexedDeploy.size(), 4u);
  EXPECT_NE(std::get<2>(indexedDeploy[0]).find("rewritten"), std::string::npos);
  EXPECT_TRUE(store.searchMessageText("zebra", 10).empty());
  store.dbWriter().releaseUpkeep();
}

// The comparison of waiting text with the terms is the index's own folding, character for character: over texts
// made of letters whose folded forms differ from their lower case, scripts with cases beyond the first plane, and
// bytes that are not UTF-8 (a lone lead or continuation byte, overlong forms, a surrogate, U+FFFE, a lead byte with
// too many continuations, a NUL, past which the index holds nothing), every phrase finds the same rows waiting as
// it finds once they are indexed, alone or beside a second phrase (one of fewer than three characters, which has no
// trigram, included).
TEST(WaitingTextTest, WaitingRowsFoldAsTheIndexFolds) {
  const std::vector<std::string> pieces = {
      "a", "B", "k", "S", "s", "z", " ", "\u017F", "\u03C2", "\u03C3", "\u03A3", "\u0130", "\u0131", "i", "I",
      "\u03D0", "\u03B2", "\u212A", "\u1E9E", "\u00DF", "\u13A0", "\uAB70", "\U00010400", "\U00010428", "\u00B5",
      "\u03BC", "\u0301", "\u00C9", "\u00E9", "\xC3", "\x80", "\xB5", "\xC0\xAF", "\xED\xA0\x80", "\xEF\xBF\xBE",
      "\xF4\x90\x80\x80", "\xC3\xA9\xA9", "\xF8\x88\x80\x80\x80", std::string(1, '\0')};
  std::uint32_t seed = 20250301;
  const auto next = [&](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  std::vector<std::vector<std::size_t>> texts(60);
  for (auto& t : texts) {
    for (std::size_t i = 0, n = 4 + next(12); i < n; ++i) t.push_back(next(pieces.size()));
  }
  Store store;
  onWriter(store, [&](SqliteConnection& db) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string id = "t" + std::to_string(i);
      Store::upsertMessages(db, {message(id, id, 1, "placeholder")}, "vm");
      std::string text;
      for (auto p : texts[i]) text += pieces[p];
      db.execute("UPDATE message SET displayText = ? WHERE messageID = ?", sqlArgs(text, id));
    }
    db.execute("DELETE FROM chat_text");
    db.execute("INSERT INTO chat_text_waiting(messageRow) SELECT rowid FROM message");
  });
  // Phrases of three to five pieces: taken from the texts (their case turned at random) and made up.
  std::vector<std::string> phrases;
  for (int q = 0; q < 300; ++q) {
    std::vector<std::size_t> chosen;
    const std::size_t length = 3 + next(3);
    if (q % 2 == 0) {
      const auto& t = texts[next(texts.size())];
      if (t.size() < length) continue;
      const std::size_t from = next(t.size() - length + 1);
      chosen.assign(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + length));
    } else {
      for (std::size_t i = 0; i < length; ++i) chosen.push_back(next(pieces.size()));
    }
    std::string phrase;
    for (auto p : chosen) {
      std::string piece = pieces[p];
      if (piece == std::string(1, '\0')) piece = "a";  // a query is text up to its end
      if (piece.size() == 1 && std::isalpha(static_cast<unsigned char>(piece[0])) && next(2) == 0) {
        piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
      }
      phrase += piece;
    }
    phrases.push_back(phrase);
  }
  // Every third query pairs its phrase with the one before it.
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    queries.push_back("\"" + phrases[i] + "\"");
    if (i % 3 == 2) queries.back() += " \"" + phrases[i - 1].substr(0, next(2) == 0 ? 2 : std::string::npos) + "\"";
  }
  const auto found = [&](const std::string& query, bool waiting) {
    SqlArguments args;
    args.emplace_back(std::in_place_type<std::string>, query);
    args.emplace_back(std::in_place_type<std::int64_t>, 1000);
    auto rows = store.read([&](SqliteConnection& db) {
      return waiting ? Store::fetchMessageTextMatches(db, "", args) : Store::fetchTextMatches(db, "chat_text", "", args);
    });
    EXPECT_TRUE(rows);
    return rows ? hitsOf(*rows) : std::vector<Hit>{};
  };
  std::vector<std::vector<Hit>> whileWaiting;
  for (const auto& q : queries) whileWaiting.push_back(found(q, true));
  onWriter(store, [](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 0); });
  ASSERT_EQ(waitingCount(store), 0);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(queries[i]));
    const auto indexed = found(queries[i], false);
    EXPECT_EQ(whileWaiting[i], indexed);
    if (!indexed.empty()) ++matched;
  }
  EXPECT_GT(matched, queries.size() / 4);  // the phrases find something often enough to mean something
}
