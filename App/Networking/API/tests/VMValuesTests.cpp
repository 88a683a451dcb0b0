/*
 * Checks how VM records and list replies decode from JSON, and how recent-feed rows compare,
 * order, hash and tidy their text. The decoding tests pass literal JSON through APIWireDecoding
 * and cover absent, null, empty and mistyped values. The feed tests build rows by hand, mostly
 * from conversationRow, and change one field at a time so that a failed check points at that
 * field. No test shares state with another, so they run in any order.
 */
#include "App/Networking/API/VMValues.h"
#include "DrevanWire/APIWireDecoding.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

using DrevanWire::APIWireDecoding;

TEST(VMValues, ServiceRecordsDecodeWithTheirDefaults) {
  auto vm = APIWireDecoding::decode<VM>(R"({"vm_name":"box"})");
  EXPECT_EQ(vm.vmName, "box");
  EXPECT_TRUE(vm.sshDest.empty() && vm.status.empty() && vm.region.empty() && vm.httpsURL.empty());
  EXPECT_FALSE(vm.drevanURL || vm.image || vm.tags || vm.regionDisplay || vm.creatorEmail || vm.emoji || vm.comment ||
               vm.ownerEmail);
  EXPECT_EQ(vm.shareKind, VMShareKind::own);
  EXPECT_EQ(vm.access, (VMAccess{true, true, true}));

  struct Case {
    const char* json;
    VMAccess access;
    std::optional<std::vector<std::string>> tags;
  };
  // Once an access object is present, each flag it leaves out is false: {} gives three falses,
  // while a missing access key gives three trues. Tags fall back to display_tags only when tags is
  // missing or null; an empty tags list is a real value and hides the "x" beside it.
  const Case cases[] = {
      {R"({"vm_name":"a","access":{}})", {false, false, false}, std::nullopt},
      {R"({"vm_name":"a","access":{"shell":true}})", {false, true, false}, std::nullopt},
      {R"({"vm_name":"a","tags":[],"display_tags":["x"]})", {true, true, true}, std::vector<std::string>{}},
      {R"({"vm_name":"a","display_tags":["x"]})", {true, true, true}, std::vector<std::string>{"x"}},
      {R"({"vm_name":"a","tags":null,"display_tags":["x"],"emoji":null})", {true, true, true},
       std::vector<std::string>{"x"}},
  };
  for (const auto& c : cases) {
    auto decoded = APIWireDecoding::decode<VM>(c.json);
    EXPECT_EQ(decoded.access, c.access) << c.json;
    EXPECT_EQ(decoded.tags, c.tags) << c.json;
  }

  // A null is accepted for an optional field such as emoji but not for vm_name, and a value of the
  // wrong type throws instead of counting as absent.
  const char* bad[] = {"{}", R"({"vm_name":null})", R"({"vm_name":"a","emoji":1})",
                       R"({"vm_name":"a","access":{"web":"yes"}})"};
  for (const char* b : bad) EXPECT_THROW(APIWireDecoding::decode<VM>(b), platform::JsonError) << b;
  EXPECT_EQ(APIWireDecoding::decode<VMShareKind>(R"("team")"), VMShareKind::team);
  // Share kinds match by exact spelling, so a capital letter, an unknown word, an empty string and
  // a number all throw.
  for (const char* kind : {R"("Own")", R"("shared")", R"("")", "1"}) {
    EXPECT_THROW(APIWireDecoding::decode<VMShareKind>(kind), platform::JsonError) << kind;
  }
}

TEST(VMValues, ListReplyMarksSharedVMsAndListsEachNameOnce) {
  auto empty = APIWireDecoding::decode<VMListResponse>("{}");
  EXPECT_TRUE(empty.vms.empty() && empty.sharedVMs.empty() && empty.teamSharedVMs.empty() && !empty.teamVMs);
  EXPECT_TRUE(empty.allVMs().empty());

  // The name a arrives in both vms and shared_vms. The vms entry wins, so four records give three
  // results, and d and t take their share kind from the list they came in.
  auto reply = APIWireDecoding::decode<VMListResponse>(
      R"({"vms":[{"vm_name":"a","status":"own"}],"shared_vms":[{"vm_name":"a","status":"shared"},{"vm_name":"d"}],
          "team_shared_vms":[{"vm_name":"t"}]})");
  auto all = reply.allVMs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status, "own");
  EXPECT_EQ(all[0].shareKind, VMShareKind::own);
  EXPECT_EQ(all[1].shareKind, VMShareKind::direct);
  EXPECT_EQ(all[2].shareKind, VMShareKind::team);
}

TEST(VMValues, ListItemShellAccess) {
  VM shared = APIWireDecoding::decode<VM>(R"({"vm_name":"s","access":{"web":true,"shell":false}})");
  shared.shareKind = VMShareKind::direct;
  EXPECT_FALSE(VMListItem::from(shared, 0).hasShellAccess);
  // Same record with shell false, now owned: the flag restricts a shared VM but does not take
  // shell access from the owner.
  VM own = shared;
  own.shareKind = VMShareKind::own;
  auto item = VMListItem::from(own, 3);
  EXPECT_TRUE(item.hasShellAccess);
  EXPECT_EQ(item.unreadCount, 3);
  EXPECT_TRUE(item.tags.empty());
}

RecentConversation conversationRow(std::string vm, std::string id) {
  RecentConversation c;
  c.vmName = std::move(vm);
  c.conversationID = std::move(id);
  return c;
}

TEST(VMValues, FeedIdentitiesOrderConversationsFirstThenByNames) {
  using ID = RecentFeedItem::ID;
  // Listed in their expected order.
  const std::vector<ID> ordered{
      ID::conversation("a", "z"), ID::conversation("b", "a"), ID::conversation("b", "b"),
      ID::conversation("\u00e9", "1"),  // composed é: after every ASCII name
      ID::vm("a"), ID::vm("zz"),
  };
  // Compares all 36 ordered pairs, so it also catches an item less than itself or two items each
  // less than the other.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
  }
  // A conversation sorts before a VM whatever the names.
  EXPECT_LT(ID::conversation("zzz", "z"), ID::vm("a"));
  // The composed and decomposed spellings of a name are one identity, and hash alike.
  const ID composed = ID::vm("caf\u00e9");
  const ID decomposed = ID::vm("cafe\u0301");
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(std::hash<ID>{}(composed), std::hash<ID>{}(decomposed));
  EXPECT_NE(ID::vm("x"), ID::conversation("x", ""));

  std::map<ID, int> settled{{ID::vm("b"), 1}, {ID::conversation("b", "1"), 2}};
  EXPECT_EQ(settled.begin()->second, 2);

  RecentVM vmRow;
  vmRow.vmName = "box";
  EXPECT_EQ(RecentFeedItem::vm(vmRow).id(), ID::vm("box"));
  EXPECT_EQ(RecentFeedItem::conversation(conversationRow("box", "c1")).id(), ID::conversation("box", "c1"));
  EXPECT_EQ(conversationRow("box", "c1").feedID(), ID::conversation("box", "c1"));
}

TEST(VMValues, FeedRowsCompareAndHashOverEveryField) {
  RecentConversation a = conversationRow("box", "c1");
  RecentConversation b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<RecentConversation>{}(a), std::hash<RecentConversation>{}(b));
  b.turnInterrupted = true;
  EXPECT_NE(a, b);
  b = a;
  b.parsedTags = {"x"};
  EXPECT_NE(a, b);

  RecentVM v;
  v.vmName = "box";
  RecentVM w = v;
  w.searchName = "box";
  EXPECT_NE(v, w);
  EXPECT_NE(RecentFeedItem::vm(v), RecentFeedItem::conversation(a));

  // Three inserts leave two rows, which needs equal VM rows to have equal hashes as well as to
  // compare equal.
  std::unordered_set<RecentFeedItem> rows{RecentFeedItem::vm(v), RecentFeedItem::vm(v), RecentFeedItem::conversation(a)};
  EXPECT_EQ(rows.size(), 2u);
}

TEST(VMValues, VisibleTagsAndTrimmedComment) {
  RecentConversation pinned = conversationRow("box", "c");
  // While the row is pinned, both pin entries are hidden; unpinned, the same list comes back
  // whole, with its order and duplicates.
  pinned.parsedTags = {"pin", "ui", "pin"};
  pinned.isPinned = true;
  EXPECT_EQ(pinned.visibleTags(), std::vector<std::string>{"ui"});
  RecentConversation unpinned = pinned;
  unpinned.isPinned = false;
  EXPECT_EQ(unpinned.visibleTags(), (std::vector<std::string>{"pin", "ui", "pin"}));

  struct Case {
    std::optional<std::string> comment;
    std::optional<std::string> trimmed;
  };
  // A comment of only white space counts as none. Trimming covers Unicode space too: the no-break
  // space and the line separator go, the space between the words stays.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {"  word\n", "word"},
      {"\u00a0two words\u2028", "two words"},
  };
  for (const auto& c : cases) {
    RecentVM row;
    row.comment = c.comment;
    EXPECT_EQ(row.trimmedComment(), c.trimmed) << c.comment.value_or("<none>");
  }
}

}  // namespace
}  // namespace orvek
