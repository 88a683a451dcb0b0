// Workspace tabs: equality and hashing of contents and tabs, and the JSON form (one case key per content, optional
// fields left out, unknown keys ignored, the key-count failure).

#include <gtest/gtest.h>

#include <unordered_set>

#include "App/Conversation/WorkspaceTabs.h"
#include "Platform/Json.h"

using namespace orvek;

namespace {

using TabContent = workspacetabs::TabContent;
using WorkspaceModel = workspacetabs::WorkspaceModel;
using WorkspaceTab = workspacetabs::WorkspaceTab;

// Spelled in upper case because the encoded tab is compared with exactly this spelling below.
const QUuid kID = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

TabContent readContent(const std::string& text) { return platform::decodeJson<TabContent>(text); }

// Each content is written, compared as exact text and read back, so key order and the escaped
// slashes are fixed by the test as well as the values.
TEST(WorkspaceTabsTest, EveryContentRoundTrips) {
  const std::vector<std::pair<TabContent, std::string>> cases = {
      {TabContent::blank(), R"({"blank":{}})"},
      {TabContent::browseVMs(), R"({"browseVMs":{}})"},
      {TabContent::browseChats(), R"({"browseChats":{}})"},
      {TabContent::drevan("dev", "c1"), R"({"drevan":{"vmName":"dev","conversationID":"c1"}})"},
      {TabContent::drevan("dev"), R"({"drevan":{"vmName":"dev"}})"},
      {TabContent::terminal("dev"), R"({"terminal":{"vmName":"dev"}})"},
      {TabContent::gitGraph("dev", "/src"), R"({"gitGraph":{"vmName":"dev","cwd":"\/src"}})"},
      {TabContent::diff("dev"), R"({"diff":{"vmName":"dev"}})"},
      {TabContent::web("dev", QUrl("https://dev.example/a?b=1")),
       R"({"web":{"vmName":"dev","url":"https:\/\/dev.example\/a?b=1"}})"},
  };
  // Collects the contents by hash and equality; if any two of them compared equal, the final size
  // would fall short of the case count. The two drevan entries differ only in having a
  // conversation.
  std::unordered_set<TabContent> seen;
  for (const auto& [content, json] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(platform::writeJson(workspacetabs::toJson(content)), json);
    EXPECT_EQ(readContent(json), content);
    seen.insert(content);
  }
  EXPECT_EQ(seen.size(), cases.size());

  const WorkspaceTab tab{kID, TabContent::terminal("dev"), "dev shell"};
  const auto text = workspacetabs::encodeTab(tab);
  // The id must appear in upper case and without the braces that QUuid's default text form adds.
  EXPECT_NE(text.find(R"("id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F")"), std::string::npos) << text;
  EXPECT_EQ(workspacetabs::decodeTab(text), tab);
  // Two tabs that differ only in their titles differ.
  WorkspaceTab renamed = tab;
  renamed.title = "other";
  EXPECT_NE(renamed, tab);
  // Equal tabs must hash alike. The renamed tab's hash is not checked, since unequal values may
  // collide.
  EXPECT_EQ(std::hash<WorkspaceTab>()(tab), std::hash<WorkspaceTab>()(workspacetabs::decodeTab(text)));
  // A lower-case id reads as the same UUID, so letter case matters only in what is written.
  EXPECT_EQ(workspacetabs::decodeTab(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","content":{"blank":{}},"title":""})").id, kID);
}

TEST(WorkspaceTabsTest, ReadingAcceptsExtrasAndRefusesTheMalformed) {
  // Only known case keys count towards the one that is required, so "other" beside "blank" does no
  // harm.
  EXPECT_EQ(readContent(R"({"blank":{},"other":1})"), TabContent::blank());
  EXPECT_EQ(readContent(R"({"browseVMs":{"anything":[1,2]}})"), TabContent::browseVMs());
  // A null conversation reads the same as a missing one.
  EXPECT_EQ(readContent(R"({"drevan":{"vmName":"v","conversationID":null,"x":1}})"), TabContent::drevan("v"));

  struct Failure {
    const char* json;
    platform::JsonError::Kind kind;
    const char* description;  // empty: any
  };
  // Two known keys, no key and only an unknown key all fail the same count. After that, a wrong
  // type, a null, a missing field and an empty URL each have their own error kind, so callers can
  // tell them apart.
  const std::vector<Failure> failures = {
      {R"({"blank":{},"web":{"vmName":"v","url":"https://x"}})", platform::JsonError::Kind::typeMismatch,
       "Invalid number of keys found, expected one."},
      {R"({})", platform::JsonError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
      {R"({"other":{}})", platform::JsonError::Kind::typeMismatch, "Invalid number of keys found, expected one."},
      {R"({"browseVMs":true})", platform::JsonError::Kind::typeMismatch, ""},
      {R"({"browseVMs":null})", platform::JsonError::Kind::valueNotFound, ""},
      {R"({"web":{"vmName":"v"}})", platform::JsonError::Kind::keyNotFound, ""},
      {R"({"terminal":{}})", platform::JsonError::Kind::keyNotFound, ""},
      {R"({"terminal":{"vmName":3}})", platform::JsonError::Kind::typeMismatch, ""},
      {R"({"web":{"vmName":"v","url":""}})", platform::JsonError::Kind::dataCorrupted, ""},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.json);
    try {
      (void)readContent(f.json);
      // Reached only when reading did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "read";
    } catch (const platform::JsonError& e) {
      EXPECT_EQ(e.kind(), f.kind);
      // The text is compared only where the table gives one; elsewhere the kind alone decides.
      if (*f.description) {
        EXPECT_EQ(e.description(), f.description);
      }
    }
  }
  // In order: no id, an id that is no UUID, no title, and a content without a case key. Apart from
  // optional content fields, nothing in a tab has a default.
  for (const char* tab : {R"({"content":{"blank":{}},"title":""})",
                          R"({"id":"not-a-uuid","content":{"blank":{}},"title":""})",
                          R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","content":{"blank":{}}})",
                          R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","content":{},"title":""})"}) {
    EXPECT_THROW(workspacetabs::decodeTab(tab), platform::JsonError) << tab;
  }
  // The failure's path names the content.
  try {
    workspacetabs::decodeTab(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","content":{"a":{}},"title":""})");
  } catch (const platform::JsonError& e) {
    // The unknown key inside the content is not part of the path, because the count fails for the
    // content object as a whole.
    EXPECT_EQ(e.codingPath(), "content");
  }
}

TEST(WorkspaceTabsTest, TheModelNotifiesItsReaders) {
  WorkspaceModel model;
  bool changed = false;
  // The first function reads the tabs and so registers the interest; the second runs when what was
  // read changes. It must have run by the time set() returns, as the flag is checked right after.
  platform::withObservationTracking([&] { (void)model.tabs.get(); }, [&] { changed = true; });
  model.tabs.set({WorkspaceTab{kID, TabContent::blank(), "New Tab"}});
  EXPECT_TRUE(changed);
  // The entry does not exist yet, so it starts at zero and the increment gives 1.
  model.refreshNonce.mutate([](auto& m) { ++m[kID]; });
  EXPECT_EQ(model.refreshNonce.peek().at(kID), 1);
}

}  // namespace
