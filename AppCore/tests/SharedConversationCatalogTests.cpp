/*
 * Checks how conversations, VMs and past shares are turned into the list of places a share can go
 * to, and which of them is chosen at the start. Small builders fill in the fields a test varies,
 * and the results are compared as ordered lists of destinations, entries or names. The functions
 * under test get their history, VMs and conversations as arguments, so the tests share no state
 * and can run in any order. History entries refer to VMs and chats by name and id only, so many
 * cases let an entry point at something that is no longer in the lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/SharedConversationCatalog.h"
#include "Platform/Json.h"

using namespace orvek;
using platform::Instant;
using D = ShareDestination;

namespace {

// Takes the VM name first, while the struct is filled with the conversation id first. Both are
// strings, so a swap would still compile.
SharedConversationSummary conv(std::string vm, std::string id, double updated = 0, std::string title = "t") {
  return {std::move(id), std::move(vm), std::move(title), Instant::fromReference(updated)};
}

// The defaults give a VM that can be offered: running and with an agent URL. Shell access keeps
// the struct's own default, and tests clear one condition at a time.
SharedVMSummary vm(std::string name, bool own = true, bool running = true) {
  SharedVMSummary s;
  s.vmName = std::move(name);
  s.status = running ? "running" : "stopped";
  s.drevanURL = "https://agent.example";
  s.isOwn = own;
  return s;
}

std::vector<D> destinations(const std::vector<ShareRecent>& recents) {
  std::vector<D> out;
  for (const auto& r : recents) out.push_back(r.destination());
  return out;
}

// The second field alone separates a chat entry from a VM-only entry for the same VM.
ShareHistoryEntry chatEntry(std::string vmName, std::string id) { return {std::move(vmName), std::move(id)}; }
ShareHistoryEntry vmEntry(std::string vmName) { return {std::move(vmName), std::nullopt}; }

}  // namespace

TEST(SharedConversationCatalog, Merged) {
  const auto a = conv("v", "c", 10, "from A"), b = conv("v", "c", 20, "from B"), b2 = conv("v", "c", 10, "later list");
  // All three share one VM and conversation id, so one survives: the newer date wins (20 over 10),
  // and on equal dates the earlier list wins.
  EXPECT_EQ(SharedConversationCatalog::merged({{a}, {b}}), (std::vector<SharedConversationSummary>{b}));
  EXPECT_EQ(SharedConversationCatalog::merged({{a}, {b2}}), (std::vector<SharedConversationSummary>{a}));

  std::vector<SharedConversationSummary> many;
  // The dates run from 0 to 249 and the merge keeps the newest 200, so c249 leads and c50 is the
  // last one left.
  for (int i = 0; i < 250; ++i) many.push_back(conv("v", "c" + std::to_string(i), i));
  const auto merged = SharedConversationCatalog::merged({many});
  ASSERT_EQ(merged.size(), 200u);
  EXPECT_EQ(merged.front().conversationID, "c249");
  EXPECT_EQ(merged.back().conversationID, "c50");

  // With equal dates the VM name decides first and then the conversation id, which makes the order
  // independent of the input.
  const auto tie = SharedConversationCatalog::merged({{conv("b", "1", 5), conv("a", "2", 5), conv("a", "1", 5)}});
  EXPECT_EQ(tie[0].id(), (SharedConversationSummary::ID{"a", "1"}));
  EXPECT_EQ(tie[1].id(), (SharedConversationSummary::ID{"a", "2"}));
  EXPECT_EQ(tie[2].id(), (SharedConversationSummary::ID{"b", "1"}));

  EXPECT_EQ(decodeSharedConversationSummaries(encodeSharedConversationSummaries(merged)), merged);
  // The update time is missing here, and decoding throws instead of filling one in.
  EXPECT_THROW(decodeSharedConversationSummaries(R"([{"conversationID":"c","vmName":"v","title":"t"}])"),
               platform::JsonError);
}

TEST(ShareHistory, Recording) {
  std::vector<ShareHistoryEntry> history{vmEntry("a"), chatEntry("b", "1"), chatEntry("a", "2")};
  // Recording an entry that is already there moves it to the front and keeps the others in order,
  // without a second copy.
  EXPECT_EQ(ShareHistory::recording(chatEntry("b", "1"), history),
            (std::vector<ShareHistoryEntry>{chatEntry("b", "1"), vmEntry("a"), chatEntry("a", "2")}));
  // An entry with an empty VM name is ignored and the history comes back unchanged.
  EXPECT_EQ(ShareHistory::recording(vmEntry(""), history), history);
  EXPECT_EQ(ShareHistory::recording(vmEntry("b"), history).size(), 4u);  // VM-only and chat entries differ

  std::vector<ShareHistoryEntry> full;
  // Twenty entries fill the history, so one more pushes out the oldest, v19, and v18 becomes the
  // last.
  for (int i = 0; i < 20; ++i) full.push_back(vmEntry("v" + std::to_string(i)));
  const auto next = ShareHistory::recording(vmEntry("new"), full);
  ASSERT_EQ(next.size(), 20u);
  EXPECT_EQ(next.front(), vmEntry("new"));
  EXPECT_EQ(next.back(), vmEntry("v18"));

  EXPECT_EQ(ShareHistory::fromRecentVMNames({"a", "b", "a"}), (std::vector<ShareHistoryEntry>{vmEntry("a"), vmEntry("b")}));
  const std::string json = encodeShareHistory(history);
  // A VM-only entry leaves the key out and doesn't write null.
  EXPECT_EQ(json.find("\"conversationID\":null"), std::string::npos);
  EXPECT_EQ(decodeShareHistory(json), history);
  EXPECT_EQ(chatEntry("a", "1").destination(), D::chat("a", "1"));
  EXPECT_EQ(vmEntry("a").destination(), D::newChat("a"));
}

TEST(ShareDestinationList, IneligibleVMsAreNeverOffered) {
  SharedVMSummary noShell = vm("noshell");
  noShell.hasShellAccess = false;
  SharedVMSummary noURL = vm("nourl");
  noURL.drevanURL.reset();
  // Each VM fails exactly one condition: not running, no shell access or no agent URL.
  const std::vector<SharedVMSummary> vms{vm("stopped", true, false), noShell, noURL};
  // Neither a conversation nor a history entry brings the stopped VM back into the list.
  const auto sections = ShareDestinationList::sections(vms, {conv("stopped", "1")}, {vmEntry("stopped")}, std::nullopt, "");
  EXPECT_TRUE(sections.isEmpty());
  // The preselected VM and the one in the history both fail, so the choice falls through to a new
  // VM, which needs no entry in the list.
  EXPECT_EQ(ShareDestinationList::defaultDestination(std::string("stopped"), {vmEntry("nourl")}, std::nullopt, vms, {}),
            D::newVM());
  EXPECT_FALSE(ShareDestinationList::isAvailable(D::newChat("noshell"), vms, {}));
  EXPECT_TRUE(ShareDestinationList::isAvailable(D::newVM(), vms, {}));
}

TEST(ShareDestinationList, RecentsFoldHistoryAndOwnChats) {
  const std::vector<SharedVMSummary> vms{vm("own"), vm("shared", false)};
  const std::vector<SharedConversationSummary> conversations{conv("own", "o1"), conv("own", "o2"), conv("own", "o3"),
                                                             conv("shared", "s1"), conv("own", "h1"), conv("own", "h2")};
  // Two entries lead nowhere: "gone" is not among the conversations and "unknown" is not among the
  // VMs. Both are dropped without leaving a gap.
  const std::vector<ShareHistoryEntry> history{chatEntry("own", "h1"), chatEntry("shared", "s1"), vmEntry("own"),
                                               chatEntry("own", "h2"), chatEntry("own", "gone"), vmEntry("unknown")};
  // Own chats not among the history recents: o1, o2, o3.
  const std::vector<SharedConversationSummary> own{conv("own", "o1"), conv("own", "o2"), conv("own", "o3")};
  const auto recents = ShareDestinationList::recents(history, vms, conversations, own, std::nullopt);
  // History and own chats take turns in pairs: h1, s1 from the history, o1, o2 from the own chats,
  // then the VM entry and h2, then o3 as the rest.
  EXPECT_EQ(destinations(recents),
            (std::vector<D>{D::chat("own", "h1"), D::chat("shared", "s1"), D::chat("own", "o1"), D::chat("own", "o2"),
                            D::newChat("own"), D::chat("own", "h2"), D::chat("own", "o3")}));

  // Without a query the sections leave chats on shared VMs out unless they come from the history.
  const auto sections = ShareDestinationList::sections(vms, conversations, {}, std::nullopt, "");
  for (const auto& r : sections.recents) EXPECT_NE(r.destination(), D::chat("shared", "s1"));
  EXPECT_EQ(sections.ownVMs.size(), 1u);
  EXPECT_EQ(sections.sharedVMs.size(), 1u);

  // With an empty history the current chat leads.
  const auto current = ShareDestinationList::sections(vms, conversations, {}, ShareDestinationList::ChatRef{"own", "o3"}, "");
  // Stops the test here if the list is empty, since front() on an empty vector is undefined.
  ASSERT_FALSE(current.recents.empty());
  // o3 comes after o1 and o2 in the input, so only its being the current chat can put it first.
  EXPECT_EQ(current.recents.front().destination(), D::chat("own", "o3"));
}

TEST(ShareDestinationList, SearchQuery) {
  const std::vector<SharedVMSummary> vms{vm("own-box"), vm("shared-box", false), vm("prod", true)};
  const std::vector<SharedConversationSummary> conversations{conv("shared-box", "1", 0, "Fix Login"),
                                                             conv("own-box", "2", 0, "login page"),
                                                             conv("prod", "3", 0, "other")};
  // Titles match without regard to case. A search also finds the chat on the shared VM, which the
  // list without a query leaves out when it isn't in the history.
  const auto found = ShareDestinationList::sections(vms, conversations, {}, std::nullopt, "LOGIN");
  EXPECT_EQ(destinations(found.recents), (std::vector<D>{D::chat("shared-box", "1"), D::chat("own-box", "2")}));
  EXPECT_TRUE(found.ownVMs.empty());  // no VM name holds "login"

  // The prefix limits the match to VM names: "box" is in own-box and shared-box, so their two
  // chats are found and prod drops out.
  const auto byVM = ShareDestinationList::sections(vms, conversations, {}, std::nullopt, "vm:box");
  EXPECT_EQ(byVM.recents.size(), 2u);
  EXPECT_EQ(byVM.ownVMs.size(), 1u);
  EXPECT_EQ(byVM.sharedVMs.size(), 1u);

  // A bare "vm:" is no query.
  const auto bare = ShareDestinationList::sections(vms, conversations, {}, std::nullopt, "vm:");
  EXPECT_EQ(bare.ownVMs.size(), 2u);
}

TEST(ShareDestinationList, DefaultDestination) {
  const std::vector<SharedVMSummary> vms{vm("shared", false), vm("own")};
  const std::vector<SharedConversationSummary> conversations{conv("own", "c1")};
  using L = ShareDestinationList::ChatRef;
  struct Case {
    std::optional<std::string> preselected;
    std::vector<ShareHistoryEntry> history;
    std::optional<L> current;
    std::vector<SharedVMSummary> vms;
    D expected;
  };
  // The rows follow the order of choice. A usable preselected VM beats the history; "missing" is
  // skipped, and so is the chat "gone", which leads to c1. The current chat counts only when the
  // history is empty: with an unusable entry in it, the own VM gets a new chat instead. A shared
  // VM is not picked unasked, so the last row ends at a new VM.
  const Case cases[] = {
      {"shared", {chatEntry("own", "c1")}, std::nullopt, vms, D::newChat("shared")},
      {"missing", {chatEntry("own", "gone"), chatEntry("own", "c1")}, std::nullopt, vms, D::chat("own", "c1")},
      {std::nullopt, {vmEntry("shared")}, std::nullopt, vms, D::newChat("shared")},
      {std::nullopt, {}, L{"own", "c1"}, vms, D::chat("own", "c1")},
      {std::nullopt, {}, L{"own", "zz"}, vms, D::newChat("own")},
      {std::nullopt, {vmEntry("gone")}, L{"own", "c1"}, vms, D::newChat("own")},
      {std::nullopt, {vmEntry("gone")}, std::nullopt, {vm("shared", false)}, D::newVM()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShareDestinationList::defaultDestination(c.preselected, c.history, c.current, c.vms, conversations),
              c.expected);
  }
}

TEST(ShareDestinationList, VMsInHistoryOrderAndHash) {
  // c and a follow the history, the second entry for c adds nothing, and zz matches no VM. b has
  // no history and goes last.
  const auto ordered = ShareDestinationList::vmsInHistoryOrder({vm("a"), vm("b"), vm("c")},
                                                              {vmEntry("c"), chatEntry("c", "1"), vmEntry("zz"), vmEntry("a")});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].vmName, "c");
  EXPECT_EQ(ordered[1].vmName, "a");
  EXPECT_EQ(ordered[2].vmName, "b");
  ShareDestinationHash hash;
  // Equal destinations must hash alike for unordered containers to work. Different ones may
  // collide, so the next check compares the values and not the hashes.
  EXPECT_EQ(hash(D::chat("a", "b")), hash(D::chat("a", "b")));
  EXPECT_NE(D::chat("a", "b"), D::newChat("a"));
}
