/*
 * Exercises JSON coding driven by the described members of a struct, from key names through
 * decoding to encoding. Two structs forward their fromJson and toJson to the described coder, and
 * one nests the other so that errors deep in a document can be checked for their path. A coding
 * type supplies the key rule and may add renames and members that fall back to their initial
 * values. Whole objects are compared with the defaulted equality, so a lost or invented member
 * shows up.
 */
#include "Platform/DescribedJson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace platform;

namespace {

using platform::JsonError;

// Plain members are required when decoding and optional ones may be missing or null. The tests
// fill this struct by position, so reordering its members changes what their initialisers mean.
struct Item {
  std::string itemID;
  std::int64_t count = 0;
  std::optional<std::uint64_t> bigCount;
  std::optional<std::vector<std::string>> tagNames;

  friend bool operator==(const Item&, const Item&) = default;
  friend void fromJson(const platform::JsonValue& json, Item& out) { platform::decodeDescribed<platform::SnakeCaseKeys>(json, out); }
  friend boost::json::value toJson(const Item& value) { return platform::encodeDescribed<platform::SnakeCaseKeys>(value); }
};
// The empty second list means no base classes. The third decides which members are coded and in
// what order they are written.
BOOST_DESCRIBE_STRUCT(Item, (), (itemID, count, bigCount, tagNames))

struct BasketCoding {
  using keys = platform::SnakeCaseKeys;
  // The first name is the C++ member, the second the JSON key. The rename replaces the key rule,
  // which would have given counts_by_shelf.
  static constexpr platform::JsonRename renamed[] = {{"countsByShelf", "shelves"}};
  // These are member names too. A missing or null key gives such a member its initial value, but a
  // value of the wrong type still fails.
  static constexpr std::string_view defaulted[] = {"status", "limit"};
};

struct Basket {
  std::string ownerURL;
  std::vector<Item> items;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> countsByShelf;
  std::optional<Item> featured;
  std::optional<platform::Instant> updatedAt;
  std::string status = "idle";  // defaulted
  std::int64_t limit = 5;       // defaulted
  std::string note;             // not described: never read or written

  // This also compares note, although the coder leaves it out, so a round trip compares equal only
  // when note is empty.
  friend bool operator==(const Basket&, const Basket&) = default;
  friend void fromJson(const platform::JsonValue& json, Basket& out) { platform::decodeDescribed<BasketCoding>(json, out); }
  friend boost::json::value toJson(const Basket& value) { return platform::encodeDescribed<BasketCoding>(value); }
};
BOOST_DESCRIBE_STRUCT(Basket, (), (ownerURL, items, countsByShelf, featured, updatedAt, status, limit))

JsonError decodeError(std::string_view text) {
  try {
    platform::decodeJson<Basket>(text);
  } catch (const JsonError& e) {
    return e;
  }
  // The failure is recorded here; the value returned below only satisfies the return type, and its
  // kind matches no row of the failure table.
  ADD_FAILURE() << "no JsonError for " << text;
  return JsonError(JsonError::Kind::syntax, "", "none");
}

// The key rules are evaluated when compiling.
static_assert(platform::describedJsonKey<platform::SnakeCaseKeys>("conversationID") == "conversation_id");
static_assert(platform::describedJsonKey<BasketCoding>("countsByShelf") == "shelves");

// Snake case treats a run of capitals as one word, and the last capital of a run starts the next
// word when a lower-case letter follows: URLSession gives url_session. Digits stay with the word
// before them. The capitalized rule changes the first letter only.
TEST(DescribedJsonKeys, RulesMapMemberNamesToKeys) {
  struct Case {
    std::string_view member, snake, capitalized;
  };
  const Case cases[] = {
      {"id", "id", "Id"},
      {"conversationID", "conversation_id", "ConversationID"},
      {"httpsURL", "https_url", "HttpsURL"},
      {"displayImageURL", "display_image_url", "DisplayImageURL"},
      {"nextPromptSuggestionSeq", "next_prompt_suggestion_seq", "NextPromptSuggestionSeq"},
      {"URLSession", "url_session", "URLSession"},
      {"vmName", "vm_name", "VmName"},
      {"sha256Digest", "sha256_digest", "Sha256Digest"},
      {"toolUseID", "tool_use_id", "ToolUseID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::describedJsonKey<platform::SnakeCaseKeys>(c.member), c.snake) << c.member;
    EXPECT_EQ(platform::describedJsonKey<platform::CapitalizedKeys>(c.member), c.capitalized) << c.member;
    EXPECT_EQ(platform::describedJsonKey<platform::MemberNameKeys>(c.member), c.member);
  }
}

// The integers sit at the ends of int64 and uint64. A detour through double would turn
// 9223372036854775807 into 9223372036854775808, so these rows show that none is taken. The items
// also cover an optional that is present, missing and null.
TEST(DescribedJsonDecode, ReadsNestedVectorsMapsOptionalsAndExactIntegers) {
  const Basket b = platform::decodeJson<Basket>(R"({
    "owner_url": "https://example.test/a",
    "items": [
      {"item_id": "a", "count": 9223372036854775807, "big_count": 18446744073709551615, "tag_names": ["x", "y"]},
      {"item_id": "b", "count": -9223372036854775808, "unknown": {"deep": [1, 2]}}
    ],
    "shelves": {"top": [1, 2], "bottom": []},
    "featured": {"item_id": "f", "count": 1, "tag_names": null},
    "updated_at": 12.5,
    "status": "busy",
    "limit": 7,
    "note": "ignored"
  })");
  EXPECT_EQ(b.ownerURL, "https://example.test/a");
  ASSERT_EQ(b.items.size(), 2u);
  EXPECT_EQ(b.items[0], (Item{"a", std::numeric_limits<std::int64_t>::max(),
                              std::numeric_limits<std::uint64_t>::max(), std::vector<std::string>{"x", "y"}}));
  EXPECT_EQ(b.items[1], (Item{"b", std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt}));
  EXPECT_EQ(b.countsByShelf, (std::map<std::string, std::vector<std::int64_t>, std::less<>>{{"bottom", {}},
                                                                                            {"top", {1, 2}}}));
  EXPECT_EQ(b.featured, (Item{"f", 1, std::nullopt, std::nullopt}));
  ASSERT_TRUE(b.updatedAt);
  EXPECT_EQ(b.updatedAt->secondsSinceReference, 12.5);
  EXPECT_EQ(b.status, "busy");
  EXPECT_EQ(b.limit, 7);
  // The text has a "note" key, but the member is not described, so the key is skipped like an
  // unknown one.
  EXPECT_EQ(b.note, "");
}

TEST(DescribedJsonDecode, MissingOrNullOptionalsAreAbsentAndDefaultedMembersKeepTheirDefaults) {
  for (std::string_view text : {
           R"({"owner_url":"o","items":[],"shelves":{}})",
           R"({"owner_url":"o","items":[],"shelves":{},"featured":null,"updated_at":null,"status":null,"limit":null})",
       }) {
    Basket b;
    // The target starts with old values, so the checks show that decoding clears or resets them
    // instead of merely leaving a fresh object alone.
    b.featured = Item{"stale"};
    b.status = "stale";
    b.note = "kept";
    // Calling fromJson directly allows a used target; decodeJson returns a new object.
    fromJson(platform::JsonValue(platform::parseJson(text), {}, nullptr), b);
    EXPECT_FALSE(b.featured) << text;
    EXPECT_FALSE(b.updatedAt) << text;
    EXPECT_EQ(b.status, "idle") << text;
    EXPECT_EQ(b.limit, 5) << text;
    EXPECT_EQ(b.note, "kept") << text;  // a member that is not described is left alone
  }
}

// Paths use JSON keys joined by dots, with list positions from 0 in brackets: the second element
// of the list under "top" is shelves.top[1]. A failure at the root has an empty path. A missing
// key and a null are different kinds, and 1.5 for an integer counts as corrupted data, since it is
// a number but not a whole one.
TEST(DescribedJsonDecode, FailuresCarryTheKindAndCodingPath) {
  struct Case {
    std::string_view json;
    JsonError::Kind kind;
    std::string_view path;
  };
  const Case cases[] = {
      {R"({"items":[],"shelves":{}})", JsonError::Kind::keyNotFound, "owner_url"},
      {R"({"owner_url":null,"items":[],"shelves":{}})", JsonError::Kind::valueNotFound, "owner_url"},
      {R"({"owner_url":"o","items":[{"item_id":"a","count":1},{"item_id":"b"}],"shelves":{}})",
       JsonError::Kind::keyNotFound, "items[1].count"},
      {R"({"owner_url":"o","items":[{"item_id":"a","count":"1"}],"shelves":{}})", JsonError::Kind::typeMismatch,
       "items[0].count"},
      {R"({"owner_url":"o","items":[],"shelves":{"top":[1,"2"]}})", JsonError::Kind::typeMismatch, "shelves.top[1]"},
      {R"({"owner_url":"o","items":[],"shelves":{},"featured":{"item_id":"f","count":1,"tag_names":["a",3]}})",
       JsonError::Kind::typeMismatch, "featured.tag_names[1]"},
      {R"({"owner_url":"o","items":[],"shelves":{},"featured":[]})", JsonError::Kind::typeMismatch, "featured"},
      {R"({"owner_url":"o","items":[],"shelves":{},"status":false})", JsonError::Kind::typeMismatch, "status"},
      {R"({"owner_url":"o","items":[],"shelves":{},"limit":1.5})", JsonError::Kind::dataCorrupted, "limit"},
      {R"({"owner_url":"o","items":[],"countsByShelf":{}})", JsonError::Kind::keyNotFound, "shelves"},
      {R"([])", JsonError::Kind::typeMismatch, ""},
  };
  for (const Case& c : cases) {
    JsonError e = decodeError(c.json);
    EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << c.json;
  }
}

TEST(DescribedJsonEncode, WritesDescribedOrderLeavesOutAbsentOptionalsAndRoundTrips) {
  Basket b;
  b.ownerURL = "https://example.test/a";
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, so it also
  // shows that writing stays exact.
  b.items = {Item{"a", -3, std::numeric_limits<std::uint64_t>::max(), std::vector<std::string>{"x"}},
             Item{"b", 9007199254740993, std::nullopt, std::nullopt}};
  b.countsByShelf = {{"top", {1, 2}}};
  b.status = "busy";
  b.note = "not written";

  // The absent featured and updated_at leave no key at all, while limit is written although it
  // still holds its default. Slashes are escaped by default.
  EXPECT_EQ(platform::encodeJson(b),
            R"({"owner_url":"https:\/\/example.test\/a","items":[{"item_id":"a","count":-3,)"
            R"("big_count":18446744073709551615,"tag_names":["x"]},{"item_id":"b","count":9007199254740993}],)"
            R"("shelves":{"top":[1,2]},"status":"busy","limit":5})");

  // These are set only after the text check, so the round trip covers a nested optional and a date
  // as well.
  b.featured = b.items[0];
  b.updatedAt = platform::Instant{86400.25};
  Basket back = platform::decodeJson<Basket>(platform::encodeJson(b));
  // Decoding leaves note empty, so it must be emptied here before the two objects can be equal.
  b.note.clear();
  EXPECT_EQ(back, b);
}

}  // namespace
