/*
 * Checks the VM summaries kept as JSON, the server's VM list they are made from, and the merge of
 * lists from several accounts into one. It also covers the rules for showing shared VMs and the
 * server name taken from a URL. The merge tests give the same VM name to different accounts and
 * print each survivor with its account, so the result shows which copy won. Each test builds its
 * own input and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "AppCore/SharedVMCatalog.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Json.h"

using namespace orvek;
using platform::Instant;

namespace {

// The defaults describe a running own VM with an agent URL but no account and no activity date. An
// activity is given in seconds from the reference time.
SharedVMSummary vmSummary(std::string name, std::optional<std::string> account = std::nullopt,
                   std::optional<double> activity = std::nullopt, bool own = true, std::string status = "running",
                   std::optional<std::string> url = std::string("https://agent.example")) {
  SharedVMSummary s;
  s.vmName = std::move(name);
  s.status = std::move(status);
  s.drevanURL = std::move(url);
  s.accountID = std::move(account);
  s.isOwn = own;
  if (activity) s.lastActivityAt = Instant::fromReference(*activity);
  return s;
}

// Adds the account to the name, or "-" where there is none, because copies of one VM differ in
// nothing else the merge tests could print.
std::vector<std::string> names(const std::vector<SharedVMSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.vmName + "@" + s.accountID.value_or("-"));
  return out;
}

}  // namespace

TEST(SharedVMSummary, JsonAndDerivedFields) {
  // Only the name and status are given. Shell access and ownership then read as true, and without
  // an account the id gets the "legacy" prefix.
  const auto decoded = decodeSharedVMSummaries(R"([{"vmName":"box","status":"running"}])");
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_TRUE(decoded[0].hasShellAccess);
  EXPECT_TRUE(decoded[0].isOwn);
  EXPECT_EQ(decoded[0].id(), "legacy:box");
  EXPECT_FALSE(decoded[0].canReceiveSharedScreenshot());  // no agent URL
  EXPECT_EQ(decoded[0].displayEmoji(), VMEmoji::derivedEmoji("box"));

  SharedVMSummary full = vmSummary("b", "acct", 12.5);
  full.emoji = "\U0001F680";
  const std::string json = encodeSharedVMSummaries({full, vmSummary("c")});
  EXPECT_EQ(decodeSharedVMSummaries(json), (std::vector<SharedVMSummary>{full, vmSummary("c")}));
  EXPECT_EQ(json.find("\"emoji\"", json.find("\"c\"")), std::string::npos);  // absent emoji not written
  EXPECT_LT(json.find("\"accountID\""), json.find("\"drevanURL\""));          // sorted keys
  EXPECT_EQ(full.id(), "acct:b");
  EXPECT_EQ(full.displayEmoji(), "\U0001F680");

  EXPECT_THROW(decodeSharedVMSummaries(R"([{"vmName":"box"}])"), platform::JsonError);
  // A missing isOwn has a default, but one of the wrong type is an error.
  EXPECT_THROW(decodeSharedVMSummaries(R"([{"vmName":"box","status":"x","isOwn":"yes"}])"), platform::JsonError);

  // An empty URL counts the same as none when deciding whether a VM can receive a screenshot.
  EXPECT_FALSE(vmSummary("x", {}, {}, true, "running", std::string("")).canReceiveSharedScreenshot());
  SharedVMSummary noShell = vmSummary("x");
  noShell.hasShellAccess = false;
  EXPECT_FALSE(noShell.canReceiveSharedScreenshot());
  EXPECT_TRUE(vmSummary("x").canReceiveSharedScreenshot());

  const auto scoped = vmSummary("x").scoped("A", Instant::fromReference(5));
  EXPECT_EQ(scoped.accountID, "A");
  EXPECT_EQ(scoped.lastActivityAt, Instant::fromReference(5));
  // The date passed to scoped only fills a gap: the activity at 1 stays, although 5 is newer.
  EXPECT_EQ(vmSummary("x", {}, 1.0).scoped("A", Instant::fromReference(5)).lastActivityAt, Instant::fromReference(1));
}

// The summaries are written straight as text, in the writer's own form with sorted keys, and read back the same.
TEST(SharedVMSummary, TextIsTheDescribedEncoding) {
  // The text needs escapes for the quote and the backslash, and 0.1 + 0.2 is not exactly 0.3 as a
  // double, so writing too few digits would show up on reading back.
  auto odd = vmSummary("quote\"d/slash\\", "acc/ount", 0.1 + 0.2, false, "stopped", std::nullopt);
  odd.emoji = "\U0001F680";
  odd.hasShellAccess = false;
  // The lists cover no elements, a time before the reference, very large and very small numbers, a
  // tab, letters outside ASCII and a URL that is empty but not absent.
  const std::vector<std::vector<SharedVMSummary>> cases = {
      {},
      {vmSummary("a")},
      {vmSummary("b", "acct", 12.5), vmSummary("c", std::nullopt, -3.0), odd},
      {vmSummary("big", "x", 1e20), vmSummary("tiny", "x", 1e-7), vmSummary("whole", "x", 787000000.0)},
      {vmSummary("\xC3\xA9t\xC3\xA9", "\tacc", 5, true, "running", std::string(""))},
  };
  platform::JsonWriteOptions sorted;
  sorted.sortedKeys = true;
  for (const auto& list : cases) {
    const auto text = encodeSharedVMSummaries(list);
    // Parsing the text and writing it again with sorted keys must give the same bytes, which
    // checks key order, escapes and number form in one go.
    EXPECT_EQ(text, platform::writeJson(platform::parseJson(text), sorted));
    EXPECT_EQ(decodeSharedVMSummaries(text), list);
  }
  // A time JSON cannot hold is refused, as the encoder refuses it.
  auto endless = vmSummary("e");
  // JSON has no infinity. One such element makes the whole call throw, even after a valid one.
  endless.lastActivityAt = Instant::fromReference(std::numeric_limits<double>::infinity());
  EXPECT_THROW(encodeSharedVMSummaries({vmSummary("a"), endless}), platform::JsonError);
}

TEST(SharedVMListResponse, ShareTargets) {
  const auto response = SharedVMListResponse::decode(R"({
    "vms":[{"vm_name":"mine","status":"running","drevan_url":"https://m"}],
    "team_vms":[{"vm_name":"team","status":"stopped"}],
    "shared_vms":[{"vm_name":"mine","status":"running","access":{"shell":false}},
                  {"vm_name":"noaccess","status":"running"},
                  {"vm_name":"emptyaccess","status":"running","access":{}}],
    "team_shared_vms":[{"vm_name":"ts","status":"running","access":{"shell":true}}]})");
  const auto targets = response.shareTargets();
  // Six entries give five targets: "mine" is listed both as own and as shared, and the own copy
  // stays, with its shell access, although the shared one denies it.
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_EQ(targets[0].vmName, "mine");
  EXPECT_TRUE(targets[0].isOwn);
  EXPECT_TRUE(targets[0].hasShellAccess);
  EXPECT_FALSE(targets[1].isOwn);
  // A team VM needs no access object to have shell access.
  EXPECT_TRUE(targets[1].hasShellAccess);
  EXPECT_EQ(targets[2].vmName, "noaccess");
  // For shared VMs a missing access object and an empty one both mean no shell; only an explicit
  // true grants it, as for the last target.
  EXPECT_FALSE(targets[2].hasShellAccess);
  EXPECT_FALSE(targets[3].hasShellAccess);
  EXPECT_TRUE(targets[4].hasShellAccess);
  // Absent lists count as empty, but an entry without a name is an error.
  EXPECT_EQ(SharedVMListResponse::decode("{}").shareTargets().size(), 0u);
  EXPECT_THROW(SharedVMListResponse::decode(R"({"vms":[{"status":"running"}]})"), platform::JsonError);
}

TEST(SharedVMCatalog, Merged) {
  // Same VM from two accounts: newer activity wins; equal dates keep the earlier list.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 10)}, {vmSummary("x", "B", 20)}}, std::nullopt)),
            (std::vector<std::string>{"x@B"}));
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 10)}, {vmSummary("x", "B", 10)}}, std::nullopt)),
            (std::vector<std::string>{"x@A"}));
  // A stopped VM loses to a running one whatever the dates.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 99, true, "stopped")}, {vmSummary("x", "B", 1)}}, std::nullopt)),
            (std::vector<std::string>{"x@B"}));
  // Own beats shared; the preferred account wins among the kept ones.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 99, false)}, {vmSummary("x", "B", 1)}}, std::nullopt)),
            (std::vector<std::string>{"x@B"}));
  // The preferred account wins although the other copy is newer.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 10)}, {vmSummary("x", "B", 20)}}, std::string("A"))),
            (std::vector<std::string>{"x@A"}));
  // Undated: a dated one wins; between undated ones the smaller account id.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "B")}, {vmSummary("x", "A")}}, std::nullopt)),
            (std::vector<std::string>{"x@A"}));
  // The date counts before the account id: "0" sorts before "A", yet the dated copy of A is kept.
  EXPECT_EQ(names(SharedVMCatalog::merged({{vmSummary("x", "A", 5)}, {vmSummary("x", "0")}}, std::nullopt)),
            (std::vector<std::string>{"x@A"}));

  // Order: dated newest first, then undated by name, case-insensitively.
  const auto list = SharedVMCatalog::merged({{vmSummary("beta"), vmSummary("Alpha"), vmSummary("old", {}, 1), vmSummary("new", {}, 5), vmSummary("gamma")}},
                                            std::nullopt);
  EXPECT_EQ(names(list), (std::vector<std::string>{"new@-", "old@-", "Alpha@-", "beta@-", "gamma@-"}));
}

TEST(SharedVMFilterPolicy, Rules) {
  // The two flags are independent: the second alone brings up the toggle row, and the first alone
  // turns filtering on.
  EXPECT_FALSE((SharedVMFilterPolicy{false, false}).showsToggleRow());
  EXPECT_TRUE((SharedVMFilterPolicy{false, true}).showsToggleRow());
  EXPECT_TRUE((SharedVMFilterPolicy{true, false}).isFiltering());
  // A VM is left out only when the first argument is true and both others are false; either of
  // them brings it back.
  EXPECT_FALSE(SharedVMFilterPolicy::listsInQuickOpen(true, false, false));
  EXPECT_TRUE(SharedVMFilterPolicy::listsInQuickOpen(true, true, false));
  EXPECT_TRUE(SharedVMFilterPolicy::listsInQuickOpen(true, false, true));
  EXPECT_TRUE(SharedVMFilterPolicy::listsInQuickOpen(false, false, false));
  // The key is spelled out here so that a change to it fails the test; a value stored under the
  // old key would no longer be found.
  EXPECT_EQ(SharedVMFilterPolicy::defaultsKey, "homeFeed.showSharedVMs");
}

TEST(DrevanServerName, Of) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> expected;
  };
  // A port is dropped only when it is the default of its own scheme: 443 for https and 80 for
  // http. So https with port 80 keeps it, and so does ws, which gets no default here. The scheme
  // matches in either case, while the host keeps its capitals. Without a host there is no name.
  const Case cases[] = {
      {"https://Box.example:443/x", "Box.example"},
      {"HTTP://box.example:80", "box.example"},
      {"https://box.example:80", "box.example:80"},
      {"http://box.example:8080/", "box.example:8080"},
      {"https://box.example/path", "box.example"},
      {"ws://box.example:80", "box.example:80"},
      {std::nullopt, std::nullopt},
      {"not a url", std::nullopt},
      {"file:///tmp", std::nullopt},
  };
  // The URL is added to the failure message, since the loop gives no other hint which row failed.
  for (const auto& c : cases) EXPECT_EQ(DrevanServerName::of(c.url), c.expected) << c.url.value_or("(none)");
}
