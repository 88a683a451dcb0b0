/*
 * Checks the store's row counts for an empty and a filled store, once through contents() and once
 * through fetchContents on the writer connection, and expects both to agree.
 */
#include <gtest/gtest.h>

#include "StoreTestFixtures.h"

using namespace DrevanKit;
using namespace storetest;

namespace {

TEST(StoreContentsTest, CountsEveryTableInOneRead) {
  Store store;
  EXPECT_EQ(store.contents(), Store::Contents{});

  store.replaceVMs({vm("a"), vm("b")}, unix(1));
  auto archived = conversation("arch", 950);
  archived.archived = true;
  store.upsertConversation("a", conversation("c", 500), false);
  store.upsertConversation("a", archived, false);
  store.upsertConversation("b", conversation("b1", 500), false);
  store.dbWriter().write([&](SqliteConnection& db) {
    (void)Store::upsertMessages(db, {message("m1", "c", 1), message("m2", "c", 2), message("m3", "arch", 1)}, "a");
  });

  const auto contents = store.contents();
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->vms, 2);
  EXPECT_EQ(contents->conversations, 3);
  // Archived rows are part of the total as well: c, arch and b1 make three conversations, and arch
  // alone makes up the archived count.
  EXPECT_EQ(contents->archivedConversations, 1);
  EXPECT_EQ(contents->messages, 3);
  // The journal holds what the message writes left in it, whatever that is.
  EXPECT_EQ(contents->journalRows, count(store, "SELECT COUNT(*) FROM message_change"));

  Store::Contents direct;
  onWriter(store, [&](SqliteConnection& db) { direct = Store::fetchContents(db); });
  EXPECT_EQ(direct, *contents);
}

}  // namespace
