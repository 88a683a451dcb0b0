// Tab values: the JSON form of a tab and its viewer document, what reading refuses, the titles of tool tabs and the
// detail pane's target per kind.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>

#include <string>
#include <vector>

#include "App/Tabs/Tab.h"

using namespace orvek;

namespace {

// The id is the same on each call, so the tests can spell out the expected JSON. It is written in
// lower case on purpose: the minimal test can then see that writing turns it into upper case.
Tab valuesTab(TabKind kind, std::string vm = "vm1") {
  Tab tab;
  tab.id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  tab.vmName = std::move(vm);
  tab.kind = kind;
  return tab;
}

// Sorting makes the comparison independent of the order in which the writer added the keys.
// get_object() does not check the kind, so the value passed in must be an object.
std::vector<std::string> sortedKeys(const boost::json::value& json) {
  std::vector<std::string> keys;
  for (const auto& kv : json.get_object()) keys.emplace_back(kv.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Both edges are covered: 4 is the last value accepted, and 5 and -1 give nullopt instead of being
// clamped to the nearest mode.
TEST(VMModeRaw, OnlyZeroToFourNameAMode) {
  EXPECT_EQ(vmModeFromRaw(0), VMMode::chat);
  EXPECT_EQ(vmModeFromRaw(3), VMMode::info);
  EXPECT_EQ(vmModeFromRaw(4), VMMode::diff);
  EXPECT_EQ(vmModeFromRaw(5), std::nullopt);
  EXPECT_EQ(vmModeFromRaw(-1), std::nullopt);
}

// Optional fields that are not set are left out, not written as null, which is why the exact key
// list is compared. The title is empty here and is written all the same.
TEST(TabValuesJson, MinimalTabWritesTheFiveRequiredKeysWithUpperCaseID) {
  const auto json = tabToJson(valuesTab(TabKind::chat));
  EXPECT_EQ(sortedKeys(json),
            (std::vector<std::string>{"id", "kind", "title", "vmName", "wantsNewConversation"}));
  // QUuid's own text is in lower case and by default in braces. The stored form has neither.
  EXPECT_EQ(json.at("id").as_string(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(json.at("kind").as_string(), "chat");
}

TEST(TabValuesJson, FullTabRoundTripsAndSaltZeroIsPresent) {
  Tab tab = valuesTab(TabKind::viewer);
  tab.accountID = "acct@example.com";
  tab.conversationID = "c1";
  tab.wantsNewConversation = true;
  // Presence must go by the optional and not by its value. A writer that tested the number would
  // drop 0, and the tab read back would then hold nullopt and differ.
  tab.newChatSalt = 0;
  // The quotes need escaping and the β is outside ASCII, so the title also checks that text
  // survives serializing and parsing.
  tab.title = "Report \"β\"";
  tab.content = ViewedContent::remoteFile("https://h/x.png", "x.png");
  tab.repoCwd = "/repo";
  tab.diffCommit = "abc";
  tab.diffTo = "def";
  tab.machineConversationID = "m";
  tab.sourceConversationID = "s";
  tab.sourceConversationTitle = "st";
  tab.terminalSession = "t";
  tab.terminalConversationID = "tc";
  const auto json = tabToJson(tab);
  EXPECT_EQ(json.at("newChatSalt").as_int64(), 0);
  // The value goes through text and back, as a stored document does, so escaping and number
  // parsing are covered along with the mapping of the fields.
  EXPECT_EQ(tabFromJson(boost::json::parse(boost::json::serialize(json))), tab);

  // A content holds one case at a time, so html needs a tab of its own. The text shows the shape:
  // the case's name is the single key, and its fields sit in an object below it.
  Tab html = valuesTab(TabKind::viewer);
  html.content = ViewedContent::html("k1");
  EXPECT_EQ(boost::json::serialize(tabToJson(html).at("content")), R"({"html":{"key":"k1"}})");
  EXPECT_EQ(tabFromJson(tabToJson(html)), html);
}

// Each refused document departs from a readable one in a single point, so a failing row names the
// rule concerned. Refusal means TabDecodingError; an exception of another type would fail the test
// instead of counting as unreadable.
TEST(TabValuesJson, ReadingTable) {
  struct Case {
    const char* name;
    const char* json;
    bool readable;
  };
  const std::string base = R"("id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","vmName":"v")";
  const std::vector<Case> cases = {
      {"all required, lower-case id", R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","vmName":"v","kind":"web","wantsNewConversation":false,"title":""})", true},
      {"null salt and unknown key", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"web","wantsNewConversation":false,"title":"","newChatSalt":null,"extra":1})", true},
      {"display word as kind", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"Chat","wantsNewConversation":false,"title":""})", false},
      {"missing wantsNewConversation", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"chat","title":""})", false},
      {"missing title", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"chat","wantsNewConversation":false})", false},
      {"id not a UUID", R"({"id":"tab-1","vmName":"v","kind":"chat","wantsNewConversation":false,"title":""})", false},
      {"braced id", R"({"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","vmName":"v","kind":"chat","wantsNewConversation":false,"title":""})", false},
      {"salt as text", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"chat","wantsNewConversation":false,"title":"","newChatSalt":"5"})", false},
      {"content with both cases", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"viewer","wantsNewConversation":false,"title":"","content":{"html":{"key":"a"},"remoteFile":{"url":"u","name":"n"}}})", false},
      {"content with neither case", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"viewer","wantsNewConversation":false,"title":"","content":{"other":{}}})", false},
      {"remote file without name", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","vmName":"v","kind":"viewer","wantsNewConversation":false,"title":"","content":{"remoteFile":{"url":"u"}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool readable = true;
    try {
      const Tab tab = tabFromJson(boost::json::parse(c.json));
      // Reached by the readable rows alone, since the others throw first. For the row with
      // "newChatSalt":null it shows that null reads as absent and not as 0.
      EXPECT_FALSE(tab.newChatSalt.has_value());
    } catch (const TabDecodingError&) {
      readable = false;
    }
    EXPECT_EQ(readable, c.readable);
  }
}

// The object does have one key, yet the message objects to the number: an unknown key is not
// counted, so {"x":1} has zero cases where one is expected.
TEST(TabValuesJson, ContentWithNeitherCaseExplainsTheKeyCount) {
  try {
    viewedContentFromJson(boost::json::parse(R"({"x":1})"));
    // Without this, a reader that accepted the object would leave the try block and the test would
    // pass without checking anything.
    FAIL();
  } catch (const TabDecodingError& error) {
    EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
  }
}

// toolTabTitle() gives a value for tool tabs and nullopt for a chat. An empty title falls back to
// the word for the kind, as with "Diff", while the viewer shows its own title.
TEST(TabValuesTargets, ToolTitlesAndOpenedTargetsPerKind) {
  Tab diff = valuesTab(TabKind::diff);
  EXPECT_EQ(diff.toolTabTitle(), (TabTitle{"Diff", "vm1"}));
  Tab viewer = valuesTab(TabKind::viewer);
  viewer.title = "notes.md";
  EXPECT_EQ(viewer.toolTabTitle(), (TabTitle{"notes.md", "vm1"}));
  EXPECT_FALSE(valuesTab(TabKind::chat).toolTabTitle());
  EXPECT_EQ(valuesTab(TabKind::gitGraph).toolTabTitle()->title, "Git Graph");
  // Before a folder is picked the graph's tab is named after its VM, which the title then names once.
  Tab graph = valuesTab(TabKind::gitGraph);
  graph.title = "Git Graph \u2014 vm1";
  EXPECT_EQ(graph.toolTabTitle(), (TabTitle{"Git Graph", "vm1"}));
  // "repo" is not the VM's name, so nothing is named twice and the suffix stays.
  graph.title = "Git Graph \u2014 repo";
  EXPECT_EQ(graph.toolTabTitle(), (TabTitle{"Git Graph \u2014 repo", "vm1"}));

  // An existing conversation wins over the wish for a new one: with "c" set, the flag comes out
  // false and the salt 7 becomes 0.
  Tab chat = valuesTab(TabKind::chat);
  chat.accountID = "a";
  chat.conversationID = "c";
  chat.wantsNewConversation = true;
  chat.newChatSalt = 7;
  auto target = chat.openedTarget();
  EXPECT_EQ(target.conversationID, "c");
  EXPECT_FALSE(target.forceNewConversation);
  EXPECT_EQ(target.salt, 0);
  EXPECT_EQ(target.accountID, "a");
  EXPECT_FALSE(target.draft);

  // The same two fields as above but no conversation, so now both pass through unchanged.
  Tab fresh = valuesTab(TabKind::chat);
  fresh.wantsNewConversation = true;
  fresh.newChatSalt = 7;
  EXPECT_TRUE(fresh.openedTarget().forceNewConversation);
  EXPECT_EQ(fresh.openedTarget().salt, 7);

  Tab terminal = valuesTab(TabKind::terminal);
  terminal.terminalSession = "s1";
  terminal.terminalConversationID = "tc";
  // A named session suppresses the salt just as a conversation does for a chat: 9 becomes 0 while
  // "s1" is set and shows again once the session is reset.
  terminal.newChatSalt = 9;
  target = terminal.openedTarget();
  EXPECT_EQ(target.mode, VMMode::terminal);
  EXPECT_EQ(target.terminalSession, "s1");
  EXPECT_EQ(target.terminalConversationID, "tc");
  EXPECT_EQ(target.salt, 0);
  terminal.terminalSession.reset();
  EXPECT_EQ(terminal.openedTarget().salt, 9);

  // The whole target is compared, so a field filled in by mistake would show. A diff tab opens its
  // VM in chat mode and carries nothing else along.
  OpenedVMTarget expected;
  expected.vmName = "vm1";
  expected.mode = VMMode::chat;
  EXPECT_EQ(diff.openedTarget(), expected);
  EXPECT_EQ(valuesTab(TabKind::info).openedTarget().mode, VMMode::info);
  EXPECT_EQ(valuesTab(TabKind::web).openedTarget().mode, VMMode::web);
}

TEST(TabValuesIDs, EqualityAndIdentifiers) {
  Tab a = valuesTab(TabKind::chat);
  Tab b = a;
  b.title = "x";
  EXPECT_NE(a, b);
  b = a;
  b.id = newTabID();
  EXPECT_NE(a, b);
  EXPECT_EQ(tabKindFromRawValue("gitGraph"), TabKind::gitGraph);
  // Raw values are matched exactly, including case.
  EXPECT_FALSE(tabKindFromRawValue("GitGraph"));
  EXPECT_EQ(tabKindTitle(TabKind::info), "VM Info");
  // The lower bound matters: openedTarget() uses 0 where no salt applies, so a new salt starts at
  // 1 to stay distinct from it. The loop samples the range, it cannot prove it.
  for (int i = 0; i < 100; ++i) {
    const auto salt = newChatSalt();
    EXPECT_GE(salt, 1);
    EXPECT_LE(salt, 2147483647);
  }
}
