#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "App/Conversation/McpAppContextCenter.h"

using namespace orvek;

namespace orvek {
namespace {

DrevanWire::McpAppContext appNote(std::string source, std::string text) { return {std::move(source), std::move(text)}; }

// The header accepts the notes at the plain indexes it lists below the number of notes taken; the others come back.
TEST(McpAppContextHeaderTest, ReadsOnlyPlainIndexesBelowTheCount) {
  using Set = std::set<std::size_t>;
  struct Case {
    std::optional<std::string_view> header;
    std::size_t count;
    Set accepted;
  };
  const Case cases[] = {
      {std::nullopt, 3, {}},
      {"", 3, {}},
      {"0,2", 3, {0, 2}},
      {" 1 ,\t2 ", 3, {1, 2}},
      {"0,,2,", 3, {0, 2}},
      {"3,7,2", 3, {2}},
      {"-1,+1,1.0,0x1,one", 3, {1}},
      {"+0", 3, {0}},
      {"1\n,2", 3, {2}},
      {"99999999999999999999999999,1", 3, {1}},
      {"1;2", 3, {}},
      {"1,1,1", 3, {1}},
      {"0", 0, {}},
  };
  for (const auto& c : cases) {
    McpAppContextCenter center;
    const std::string key = appContextConversationKey("http://vm:8080", "c1");
    for (std::size_t i = 0; i < c.count; ++i) center.add(key, appNote("s" + std::to_string(i), std::to_string(i)));
    const auto taken = center.take(key);
    center.restoreUnaccepted(key, taken, c.header);
    std::vector<DrevanWire::McpAppContext> back;
    for (std::size_t i = 0; i < c.count; ++i) {
      if (!c.accepted.contains(i)) back.push_back(appNote("s" + std::to_string(i), std::to_string(i)));
    }
    EXPECT_EQ(center.pending(key), back) << c.header.value_or("<absent>");
  }
}

TEST(McpAppContextCenterTest, TakeEmptiesAndUnacceptedNotesComeBackInOrder) {
  McpAppContextCenter center;
  const std::string key = appContextConversationKey("http://vm:8080", "c1");
  EXPECT_EQ(key, "http://vm:8080|c1");
  center.add(key, appNote("a", "1"));
  center.add(key, appNote("b", "2"));
  center.add(key, appNote("c", "3"));
  center.add("other|c2", appNote("a", "elsewhere"));

  const auto taken = center.take(key);
  EXPECT_EQ(taken.contexts(), (std::vector{appNote("a", "1"), appNote("b", "2"), appNote("c", "3")}));
  EXPECT_TRUE(center.pending(key).empty());
  EXPECT_TRUE(center.take(key).empty());

  // Index 0 and 2 accepted: only the note at index 1 goes back.
  center.restoreUnaccepted(key, taken, "0,2");
  EXPECT_EQ(center.pending(key), std::vector{appNote("b", "2")});
  EXPECT_EQ(center.pending("other|c2"), std::vector{appNote("a", "elsewhere")});
}

TEST(McpAppContextCenterTest, ANewerNoteOfTheSameSourceWinsOverAReturnedOne) {
  McpAppContextCenter center;
  const std::string key = "u|c";
  center.add(key, appNote("map", "old view"));
  center.add(key, appNote("chart", "old chart"));
  const auto taken = center.take(key);
  center.add(key, appNote("map", "new view"));
  center.add(key, appNote("table", "rows"));

  // A failed request (no header) gives everything back, older notes first, but the newer map note stays alone.
  center.restoreUnaccepted(key, taken, std::nullopt);
  EXPECT_EQ(center.pending(key),
            (std::vector{appNote("chart", "old chart"), appNote("map", "new view"), appNote("table", "rows")}));

  // A header of garbage accepts nothing.
  const auto again = center.take(key);
  center.restoreUnaccepted(key, again, "all");
  EXPECT_EQ(center.pending(key).size(), 3u);

  // Adding a note of a pending source replaces it.
  center.add(key, appNote("table", "more rows"));
  EXPECT_EQ(center.pending(key).back(), appNote("table", "more rows"));
  EXPECT_EQ(center.pending(key).size(), 3u);
}

}  // namespace
}  // namespace orvek
