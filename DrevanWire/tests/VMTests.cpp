/*
 * Checks how VM records and the replies that carry them are decoded, and what is derived from
 * them. The tests start from the defaults of a single record, go on to access flags, tags and
 * dates, then to the merging of a reply's four lists into one, and end with list rows and
 * last-activity replies. Several bodies differ only in whether a key is missing, null or wrongly
 * typed, since the decoder treats these cases differently.
 */
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/VM.h"

#include <gtest/gtest.h>

using DrevanWire::APIWireDecoding;
using namespace DrevanWire;

TEST(VM, DefaultsOfAMinimalVM) {
  auto vm = APIWireDecoding::decode<VM>(R"({"vm_name":"a"})");
  EXPECT_EQ(vm.vmName, "a");
  EXPECT_EQ(vm.sshDest, "");
  EXPECT_EQ(vm.status, "");
  EXPECT_EQ(vm.region, "");
  EXPECT_EQ(vm.httpsURL, "");
  // These members stay absent when their key is missing, whereas the strings above fall back to
  // empty, so a missing status cannot be told from an empty one.
  EXPECT_FALSE(vm.drevanURL || vm.image || vm.tags || vm.regionDisplay || vm.creatorEmail || vm.comment || vm.emoji ||
               vm.ownerEmail || vm.createdAt);
  EXPECT_EQ(vm.shareKind, VMShareKind::own);
  EXPECT_EQ(vm.access, (VMAccess{true, true, true}));
  EXPECT_TRUE(vm.hasShellAccess());
  EXPECT_FALSE(vm.isShared());

  auto nulls = APIWireDecoding::decode<VM>(R"({"vm_name":"a","status":null,"access":null,"created_at":null})");
  EXPECT_EQ(nulls.status, "");
  EXPECT_EQ(nulls.access, VMAccess::full());
}

TEST(VM, AccessTagsAndDates) {
  struct AccessCase {
    const char* access;
    VMAccess expected;
  };
  // The expected flags are in the order web, shell, admin. Without an access object a VM has full
  // access, but once the object is there, each flag it leaves out or sets to null is false. So {}
  // grants nothing while null grants everything.
  const AccessCase access[] = {
      {"{}", {false, false, false}},
      {R"({"shell":true})", {false, true, false}},
      {R"({"web":true,"admin":null})", {true, false, false}},
      {"null", {true, true, true}},
  };
  for (const auto& c : access) {
    auto vm = APIWireDecoding::decode<VM>(std::string(R"({"vm_name":"a","access":)") + c.access + "}");
    EXPECT_EQ(vm.access, c.expected) << c.access;
  }

  // The tags key wins even when its list is empty; display_tags is used only when tags is missing
  // or null.
  EXPECT_EQ(APIWireDecoding::decode<VM>(R"({"vm_name":"a","tags":[],"display_tags":["x"]})").tags,
            std::vector<std::string>{});
  EXPECT_EQ(APIWireDecoding::decode<VM>(R"({"vm_name":"a","display_tags":["x"]})").tags, std::vector<std::string>{"x"});
  EXPECT_EQ(APIWireDecoding::decode<VM>(R"({"vm_name":"a","tags":null,"display_tags":["x"]})").tags,
            std::vector<std::string>{"x"});

  auto dated = APIWireDecoding::decode<VM>(R"({"vm_name":"a","created_at":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(dated.createdAt, FastISO8601::parse("2025-01-02T03:04:05Z"));
  // Text that is no date leaves the date absent without an error, while a number in its place
  // fails the record, as the list below shows.
  EXPECT_FALSE(APIWireDecoding::decode<VM>(R"({"vm_name":"a","created_at":"yesterday"})").createdAt.has_value());
  // The VM date is read by the fast parser alone.
  EXPECT_FALSE(APIWireDecoding::decode<VM>(R"({"vm_name":"a","created_at":"1899-01-02T03:04:05Z"})").createdAt);

  // The display_tags of the fifth body would not be used, since tags is present, yet its wrong
  // type still fails the record.
  const char* bad[] = {
      R"({})",
      R"({"vm_name":"a","status":1})",
      R"({"vm_name":"a","created_at":5})",
      R"({"vm_name":"a","access":{"shell":"yes"}})",
      R"({"vm_name":"a","tags":["x"],"display_tags":"x"})",
      R"({"vm_name":"a","tags":[1]})",
  };
  for (const char* b : bad) EXPECT_THROW(APIWireDecoding::decode<VM>(b), platform::JsonError) << b;
}

TEST(VM, ListReplyAndAllVMs) {
  auto empty = APIWireDecoding::decode<VMListResponse>("{}");
  EXPECT_TRUE(empty.vms.empty() && empty.sharedVMs.empty() && empty.teamSharedVMs.empty());
  // Only the team list keeps the difference between a missing key and an empty list.
  EXPECT_FALSE(empty.teamVMs.has_value());
  EXPECT_TRUE(empty.allVMs().empty());

  // Names repeat on purpose, both within a list ("a" in vms) and across lists ("b", "a" and "s"),
  // so that the merge below has repeats to drop.
  auto reply = APIWireDecoding::decode<VMListResponse>(R"({
    "vms":[{"vm_name":"a","status":"first"},{"vm_name":"b"},{"vm_name":"a","status":"second"}],
    "team_vms":[{"vm_name":"t"},{"vm_name":"b"}],
    "shared_vms":[{"vm_name":"a"},{"vm_name":"s","access":{"shell":false}},{"vm_name":"x","access":{"shell":true}}],
    "team_shared_vms":[{"vm_name":"s"},{"vm_name":"ts"}]})");
  // The share kind is not in the JSON; it follows from the list a record came in.
  EXPECT_EQ(reply.sharedVMs[1].shareKind, VMShareKind::direct);
  EXPECT_EQ(reply.teamSharedVMs[0].shareKind, VMShareKind::team);
  EXPECT_FALSE(reply.sharedVMs[1].hasShellAccess());
  EXPECT_TRUE(reply.sharedVMs[2].hasShellAccess());

  auto all = reply.allVMs();
  std::vector<std::string> names;
  std::vector<VMShareKind> kinds;
  for (const auto& vm : all) {
    names.push_back(vm.vmName);
    kinds.push_back(vm.shareKind);
  }
  // The lists are merged in the order own, team, shared, team shared, and the first record of a
  // name wins. Own gives a and b, team adds t, shared adds s and x, and team shared adds ts.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "t", "s", "x", "ts"}));
  EXPECT_EQ(kinds, (std::vector<VMShareKind>{VMShareKind::own, VMShareKind::own, VMShareKind::own,
                                             VMShareKind::direct, VMShareKind::direct, VMShareKind::team}));
  EXPECT_EQ(all[0].status, "first");
  // Moved out of the reply, the list is the same (names longer than a short string's buffer included).
  auto copy = reply;
  copy.sharedVMs.push_back(copy.vms[0]);
  // After the renaming, the team list's "b" no longer repeats an own name, so it now appears after
  // "t", while the renamed copy pushed next is dropped.
  copy.vms[1].vmName = "b-with-a-name-longer-than-sixteen-bytes";
  copy.teamVMs->push_back(copy.vms[1]);
  auto moved = std::move(copy).allVMs();
  std::vector<std::string> movedNames;
  for (const auto& vm : moved) movedNames.push_back(vm.vmName);
  EXPECT_EQ(movedNames, (std::vector<std::string>{"a", "b-with-a-name-longer-than-sixteen-bytes", "t", "b", "s", "x",
                                                  "ts"}));
  EXPECT_EQ(moved[0].status, "first");
  // An own list that names each VM once is taken whole; the other lists' repeats of its names still lose to it.
  auto unique = reply;
  // Drops the second "a", which leaves each own name once.
  unique.vms.pop_back();
  unique.vms[1].vmName = "b-with-a-name-longer-than-sixteen-bytes";
  unique.teamVMs->push_back(unique.vms[1]);
  unique.teamVMs->back().status = "team copy";
  unique.teamSharedVMs.push_back(unique.vms[0]);
  // Has to be computed before the move below, after which the contents of `unique` must not be
  // relied on.
  const auto expected = unique.allVMs();
  auto taken = std::move(unique).allVMs();
  std::vector<std::string> takenNames, expectedNames;
  // The status is joined to the name so that a wrong winner shows: had the team's record won, the
  // long name would be followed by "team copy" instead of nothing.
  for (const auto& vm : taken) takenNames.push_back(vm.vmName + "/" + vm.status);
  for (const auto& vm : expected) expectedNames.push_back(vm.vmName + "/" + vm.status);
  EXPECT_EQ(takenNames, expectedNames);
  EXPECT_EQ(takenNames, (std::vector<std::string>{"a/first", "b-with-a-name-longer-than-sixteen-bytes/", "t/", "b/",
                                                  "s/", "x/", "ts/"}));

  // The same VM own: shell access whatever its flags.
  auto own = APIWireDecoding::decode<VMListResponse>(R"({"vms":[{"vm_name":"s","access":{"shell":false}}]})");
  EXPECT_TRUE(own.vms[0].hasShellAccess());

  // One record without a name fails the whole list; it is not skipped.
  EXPECT_THROW(APIWireDecoding::decode<VMListResponse>(R"({"vms":[{"vm_name":"a"},{"status":"x"}]})"),
               platform::JsonError);
}

TEST(VM, ShareKindsAndRows) {
  EXPECT_EQ(APIWireDecoding::decode<VMShareKind>(R"("team")"), VMShareKind::team);
  EXPECT_THROW(APIWireDecoding::decode<VMShareKind>(R"("Team")"), platform::JsonError);
  EXPECT_EQ(platform::encodeJson(VMShareKind::direct), R"("direct")");

  auto vm = APIWireDecoding::decode<VM>(
      R"({"vm_name":"a","comment":"c","status":"running","https_url":"https://a","drevan_url":"https://a:1",
          "image":"img","emoji":"🙂","owner_email":"o@x","ssh_dest":"a@h","region":"r","access":{"shell":false}})");
  // Set by hand, because a record decoded outside a list reply counts as own.
  vm.shareKind = VMShareKind::direct;
  auto row = VMListItem::from(vm, 4);
  EXPECT_EQ(row, (VMListItem{"a", "c", "running", "https://a", "https://a:1", "img", {}, 4, "🙂",
                             VMShareKind::direct, "o@x", false}));
  EXPECT_TRUE(row.isShared());
  vm.tags = std::vector<std::string>{"x"};
  EXPECT_EQ(VMListItem::from(vm, 0).tags, std::vector<std::string>{"x"});
}

TEST(VM, LastActivity) {
  auto reply = APIWireDecoding::decode<VMsLastActivityResponse>(R"({"vms":[
    {"name":"a","status":"running","last_activity_at":"2024-01-02T03:04:05Z"},
    {"name":"b","status":"stopped","last_activity_at":"1899-01-02T03:04:05.5Z"},
    {"name":"c","status":"stopped","last_activity_at":"soon"},
    {"name":"d","status":"stopped","last_activity_at":null}]})");
  ASSERT_EQ(reply.vms.size(), 4u);
  EXPECT_EQ(reply.vms[0].lastActivityAt, FastISO8601::parse("2024-01-02T03:04:05Z"));
  // The year 1899 leaves a VM's creation date absent but is accepted here, so the two types follow
  // different date rules.
  EXPECT_TRUE(reply.vms[1].lastActivityAt.has_value());  // read by a formatter
  EXPECT_FALSE(reply.vms[2].lastActivityAt.has_value());
  EXPECT_FALSE(reply.vms[3].lastActivityAt.has_value());

  // Stricter than the VM list: the vms key and each record's status are required here, while there
  // both may be missing.
  const char* bad[] = {R"({})", R"({"vms":[{"status":"x"}]})", R"({"vms":[{"name":"x"}]})",
                       R"({"vms":[{"name":"x","status":"y","last_activity_at":1}]})"};
  for (const char* b : bad) EXPECT_THROW(APIWireDecoding::decode<VMsLastActivityResponse>(b), platform::JsonError) << b;
}
