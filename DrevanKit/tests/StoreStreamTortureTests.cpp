// The cache under a stream as the app writes it: one writer streaming groups of frames with each group's disk sync
// running while the next is written, readers on their own connections reading and searching meanwhile, and the pool
// copying the log back into the file as it fills; then the file is checked whole and every row compared with what was
// sent, byte for byte.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Json.h"
#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

// Model text with what JSON writers escape (quotes, backslashes, line breaks, markup, U+2028) and some that is not
// ASCII, growing with `version`.
std::string modelText(std::int64_t seq, int version) {
  std::string text = "frame " + std::to_string(seq) + " says \"hi\" to C:\\dir\n<b>bold</b> & \xC3\xA9t\xC3\xA9 \xE2\x80\xA8 ";
  while (text.size() < 1500 + static_cast<std::size_t>(seq % 7) * 500) text += "needle in the stream text ";
  for (int v = 0; v < version; ++v) text += " and more";
  return text;
}

DrevanWire::DrevanMessage agentMessage(std::int64_t seq, int version) {
  std::string escaped;
  platform::appendJsonStringLiteral(escaped, modelText(seq, version), false);
  DrevanWire::DrevanMessage m;
  m.messageID = "m" + std::to_string(seq);
  m.conversationID = "c";
  m.sequenceID = seq;
  m.type = "agent";
  m.llmData = R"({"Role":2,"Content":[{"Type":2,"Text":)" + escaped + R"(}],"EndOfTurn":true})";
  m.usageData = R"({"input_tokens":)" + std::to_string(seq) + "}";
  m.createdAt = unix(1000 + static_cast<double>(seq));
  return m;
}

}  // namespace

TEST(StoreTortureTest, StreamWithReadersAndLogCopiesKeepsEveryRowAsSent) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A fixed amount of work: the groups are made up front, so the readers know every version of every message.
  constexpr int kGroups = 90;
  std::vector<std::vector<StreamFrameWrite>> groups;
  std::map<std::string, std::set<std::string>> versions;  // message id -> every llmData sent for it
  std::map<std::string, DrevanWire::DrevanMessage> last;
  std::int64_t seq = 0;
  for (int g = 0; g < kGroups; ++g) {
    std::vector<StreamFrameWrite> group(static_cast<std::size_t>(1 + (g * 37) % 64));
    for (std::size_t f = 0; f < group.size(); ++f) {
      auto& w = group[f];
      w.conversationID = "c";
      w.vmName = "vm";
      // Every fifth frame writes an earlier message again, grown; the others bring a new one.
      const bool rewrite = seq > 10 && f % 5 == 4;
      const std::int64_t id = rewrite ? seq - 1 - static_cast<std::int64_t>(f % 9) : ++seq;
      const int version = rewrite ? static_cast<int>(g % 4) + 1 : 0;
      w.messages = {agentMessage(id, version)};
      w.rows = {PreparedMessageRow::of(MessageRecord::fromMessage(w.messages.front(), "vm"))};
      versions[w.messages.front().messageID].insert(*w.messages.front().llmData);
      last[w.messages.front().messageID] = w.messages.front();
    }
    groups.push_back(std::move(group));
  }

  Store store(dir.filePath("account.sqlite").toStdString(), 2);
  store.upsertConversation("vm", conversation("c"), false);

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::mutex faultsMutex;
  std::vector<std::string> faults;
  const auto fault = [&](std::string what) {
    std::lock_guard lock(faultsMutex);
    if (faults.size() < 20) faults.push_back(std::move(what));
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (writing.load()) {
        for (const auto& m : store.latestMessages(std::string("vm"), "c", 40)) {
          const auto it = versions.find(m.messageID);
          if (it == versions.end() || !m.llmData || !it->second.count(*m.llmData)) {
            fault("reader " + std::to_string(r) + " read " + m.messageID + " unlike anything sent");
          }
        }
        if (r == 0) store.searchMessageText("needle stream", 5);
        ++reads;
      }
    });
  }

  // The stream starts once every reader is reading.
  while (reads.load() < 3) std::this_thread::yield();
  std::optional<Store::PendingStreamFrames> pending;
  const std::vector<StreamFrameWrite>* previous = nullptr;
  for (const auto& group : groups) {
    auto written = store.writeStreamFramesAwaitingSync(group);
    ASSERT_FALSE(written.result.error);
    if (pending) {
      const auto result = store.finishStreamFrames(std::move(*pending));
      ASSERT_FALSE(result.error);
      ASSERT_EQ(result.outcomes.size(), previous->size());
    }
    pending = std::move(written);
    previous = &group;
  }
  ASSERT_FALSE(store.finishStreamFrames(std::move(*pending)).error);
  writing = false;
  for (auto& t : readers) t.join();
  for (const auto& f : faults) ADD_FAILURE() << f;

  // The text left waiting is indexed on the writer, as its upkeep would; the file is then checked whole.
  onWriter(store, [](DrevanKit::SqliteConnection& db) { DrevanKit::StoreSchema::indexWaitingRows(db, 0); });
  store.close();
  auto db = SqliteConnection::open(dir.filePath("account.sqlite").toStdString());
  EXPECT_EQ(db->fetchText("PRAGMA integrity_check"), "ok");
  db->execute("INSERT INTO chat_text(chat_text) VALUES ('integrity-check')");
  EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM chat_text_waiting"), 0);
  EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM chat_text"), static_cast<std::int64_t>(last.size()));
  EXPECT_EQ(db->fetchInt64("SELECT COUNT(*) FROM message"), static_cast<std::int64_t>(last.size()));
  EXPECT_EQ(db->fetchInt64("SELECT n FROM message_count WHERE vmName = 'vm' AND conversationID = 'c'"),
            static_cast<std::int64_t>(last.size()));
  int compared = 0;
  // The stored texts themselves, as the columns hold them, are what the agent sent.
  auto texts = db->prepare("SELECT messageID, llmData, usageData FROM message");
  while (texts.step()) {
    const auto id = texts.row().text(0);
    const auto it = last.find(id);
    ASSERT_NE(it, last.end()) << id;
    EXPECT_TRUE(texts.row().text(1) == *it->second.llmData) << id;
    EXPECT_TRUE(texts.row().text(2) == *it->second.usageData) << id;
  }
  texts.reset();
  auto rows = db->prepare("SELECT * FROM message");
  while (rows.step()) {
    const auto stored = MessageRecord::fromRow(rows.row());
    const auto it = last.find(stored.messageID);
    ASSERT_NE(it, last.end()) << stored.messageID;
    const auto expected = MessageRecord::fromMessage(it->second, "vm");
    EXPECT_TRUE(stored == expected) << stored.messageID;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(last.size()));
  EXPECT_EQ(db->fetchInt64("SELECT MAX(sequenceID) FROM message"), seq);
}
