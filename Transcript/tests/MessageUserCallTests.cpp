/*
 * Checks how message_user tool calls are read and shown: a tool-use message and an optional result
 * message become a MessageUserCall, which then yields a presentation, a status text and rich text
 * runs. The tests build messages with the shared helpers and pass the result by pointer, with
 * nullptr standing for a result that has not arrived. MessageUserParseCache sits in front of the
 * same parse, so its tests watch the entry count to tell hits from misses. The view mode test
 * writes user defaults and therefore redirects their root to a temporary directory first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"
#include "Transcript/MessageUserCall.h"
#include "Transcript/MessageUserParseCache.h"
#include "TranscriptTestMessages.h"

namespace orvek {
namespace {

using namespace orvek::testing;
using P = MessageUserCall::Presentation;

// The same tool use is parsed twice, first as a pending call and then with its result, to show
// which fields depend on the result.
TEST(MessageUserCallParse, ReadsInputResultAndDisplay) {
  auto use = messageUserUse("u1", 1, "t1",
                            R"({"text":"  hello there \n","reaction":" 👍 ","reply_to":7,"attachments":[{},{}]})");
  // Text and reaction are trimmed at both ends, so "  hello there \n" becomes "hello there".
  auto call = MessageUserCall::parse(use, nullptr);
  EXPECT_EQ(call.toolUseID, "t1");
  EXPECT_EQ(call.text, "hello there");
  EXPECT_EQ(call.reaction, "👍");
  EXPECT_EQ(call.replyTo, 7);
  // Input attachments are only counted, so two empty objects still give 2.
  EXPECT_EQ(call.inputAttachmentCount, 2);
  EXPECT_FALSE(call.hasResult);
  EXPECT_EQ(call.richText.plainText(), "hello there");
  // A pending call that already has text shows as a bubble rather than as sending.
  EXPECT_EQ(call.presentation(), P::bubble);

  // Three attachments go in and two come out: the entry with a name but no path is dropped. A
  // missing name is taken from the last path component, while an explicitly empty name is kept,
  // and a missing size becomes 0.
  auto result = messageUserResult(
      "r1#t2", 2, "t1",
      R"({"target_message_id":"m9","target_sequence_id":0,"target_excerpt":"hi","attachments":[{"path":"/a/b/pic.png","size":12},{"name":"x"},{"path":"/c/d.txt","name":""}],"chat_failed":false})");
  call = MessageUserCall::parse(use, &result);
  EXPECT_TRUE(call.hasResult);
  EXPECT_FALSE(call.toolError);
  // The "#t2" suffix of an expanded parallel block is stripped, so the id names the stored message
  // "r1".
  EXPECT_EQ(call.resultMessageID, "r1");
  EXPECT_EQ(call.resultText, "sent");
  // The raw input is kept only for failed calls; a successful one leaves it empty.
  EXPECT_EQ(call.inputJSON, "");
  EXPECT_EQ(call.display.targetMessageID, "m9");
  // Zero is a valid target sequence id here, unlike reply_to in the input, where zero means no
  // reply.
  EXPECT_EQ(call.display.targetSequenceID, 0);
  EXPECT_EQ(call.display.targetExcerpt, "hi");
  ASSERT_EQ(call.display.attachments.size(), 2u);
  EXPECT_EQ(call.display.attachments[0], (MessageUserAttachment{"/a/b/pic.png", "pic.png", 12}));
  EXPECT_EQ(call.display.attachments[1], (MessageUserAttachment{"/c/d.txt", "", 0}));
  // Parts are joined by newlines, and the second attachment has an empty name, so the text ends in
  // a newline. The reaction is left out because the call has text.
  EXPECT_EQ(call.statusText(), "Reply to \u201Chi\u201D\nhello there\npic.png\n");
}

// Input of the wrong shape must fall back to defaults field by field; the text beside a bad
// reply_to is unaffected.
TEST(MessageUserCallParse, DefaultsForMismatchedInput) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::int64_t> replyTo;
  };
  // Strings are not converted to numbers, fractions are cut toward zero (12.7 gives 12), and a
  // double beyond the 64-bit range is clamped rather than cast, since such a cast is undefined in
  // C++.
  const std::vector<Case> cases = {
      {"reply_to zero", R"({"text":"a","reply_to":0})", std::nullopt},
      {"reply_to as text", R"({"text":"a","reply_to":"12"})", std::nullopt},
      {"reply_to fraction", R"({"text":"a","reply_to":12.7})", 12},
      {"reply_to huge", R"({"text":"a","reply_to":1e300})", INT64_MAX},
  };
  for (const auto& c : cases) {
    auto call = MessageUserCall::parse(messageUserUse("u", 1, "t", c.input), nullptr);
    EXPECT_EQ(call.replyTo, c.replyTo) << c.name;
  }

  // No message_user block: defaults, yet a result still counts.
  auto f = fields("u2", 1, "agent");
  f.isToolUse = true;
  f.toolName = "message_user";
  f.toolUseID = "t2";
  // The block id matches the message, but the tool name is bash, so its text "x" must not be taken
  // as message text.
  f.llmData = llm({toolUseBlock("t2", "bash", R"({"text":"x"})")});
  auto use = make(f);
  auto result = messageUserResult("r2", 2, "t2", std::nullopt);
  auto call = MessageUserCall::parse(use, &result);
  EXPECT_EQ(call.text, "");
  EXPECT_TRUE(call.richText.empty());
  EXPECT_EQ(call.inputAttachmentCount, 0);
  EXPECT_TRUE(call.hasResult);

  // Invalid model data.
  f.llmData = "{not json";
  // Malformed JSON yields the same defaults instead of throwing; the other fields of f are still
  // those of a message_user call.
  EXPECT_EQ(MessageUserCall::parse(make(f), nullptr).text, "");
}

// With no tool-use id on either message there is nothing to match by, so the first block of each
// is used, even though the ids "a" and "zz" differ.
TEST(MessageUserCallParse, WithoutToolUseIDTakesFirstBlocks) {
  auto f = fields("u", 1, "agent");
  f.isToolUse = true;
  f.toolName = "message_user";
  f.llmData = llm({toolUseBlock("a", "message_user", R"({"text":"first"})"),
                   toolUseBlock("b", "message_user", R"({"text":"second"})")});
  auto rf = fields("r", 2, "user");
  rf.llmData = llm({toolResultBlock("zz", "one"), toolResultBlock("yy", "two")}, 0);
  auto result = make(rf);
  auto call = MessageUserCall::parse(make(f), &result);
  EXPECT_EQ(call.text, "first");
  EXPECT_EQ(call.resultText, "one");
}

// The input lists text, attachments, reaction, while the expected output is in key order, so the
// test fails if the input is merely echoed.
TEST(MessageUserCallParse, ToolErrorFillsSortedPrettyInput) {
  auto use = messageUserUse("u", 1, "t", R"({"text":"a/b","attachments":[],"reaction":""})");
  auto result = messageUserResult("r", 2, "t", std::nullopt, /*error=*/true, "boom");
  auto call = MessageUserCall::parse(use, &result);
  EXPECT_TRUE(call.toolError);
  EXPECT_EQ(call.presentation(), P::failed);
  // The failure text replaces the message text "a/b" in the status line.
  EXPECT_EQ(call.statusText(), "message_user failed: boom");
  auto attachments = call.inputJSON.find("\"attachments\"");
  auto reaction = call.inputJSON.find("\"reaction\"");
  auto text = call.inputJSON.find("\"text\"");
  // npos is the largest size_t, so once text is known to be found, the two less-than checks also
  // prove that the other two keys are present.
  ASSERT_NE(text, std::string::npos);
  EXPECT_LT(attachments, reaction);
  EXPECT_LT(reaction, text);
  EXPECT_NE(call.inputJSON.find("a/b"), std::string::npos) << "slashes stay unescaped";
  EXPECT_NE(call.inputJSON.find('\n'), std::string::npos) << "pretty-printed";
}

// A result can carry its display in the block itself or in the message's display data, an array
// with one entry per tool use.
TEST(MessageUserCallParse, DisplayFallsBackToDisplayData) {
  auto use = messageUserUse("u", 1, "t", R"({"text":""})");
  auto rf = fields("r", 2, "user");
  rf.toolUseID = "t";
  // A Display that is present but null counts as absent, which sends the parse on to the display
  // data.
  rf.llmData = llm({toolResultBlock("t", "", false, R"(,"Display":null)")}, 0);
  // The first entry belongs to another tool use; taking it by position would give "no" instead of
  // "yes".
  rf.displayData = R"([{"tool_use_id":"other","display":{"target_excerpt":"no"}},{"tool_use_id":"t","display":{"target_excerpt":"yes","chat_failed":true}}])";
  auto result = make(rf);
  auto call = MessageUserCall::parse(use, &result);
  EXPECT_EQ(call.display.targetExcerpt, "yes");
  EXPECT_TRUE(call.display.chatFailed);

  // No matching result block: no error, empty text, and with nothing in the display data "Not sent.".
  auto rf2 = fields("r2", 2, "user");
  rf2.toolUseID = "t";
  // The block answers a different tool use, so its text "x" must not leak into this call.
  rf2.llmData = llm({toolResultBlock("elsewhere", "x")}, 0);
  auto result2 = make(rf2);
  call = MessageUserCall::parse(use, &result2);
  EXPECT_TRUE(call.hasResult);
  EXPECT_FALSE(call.toolError);
  EXPECT_EQ(call.resultText, "");
  // Empty result text makes the difference: the table below shows that a call with result text "x"
  // and no content is presented as a reaction.
  EXPECT_EQ(call.presentation(), P::notSent);
  EXPECT_EQ(call.statusText(), "Not sent.");
}

TEST(MessageUserCallPresentation, Table) {
  // A finished call with nothing else set; rows that need a pending call start from a default
  // MessageUserCall instead.
  auto base = [] {
    MessageUserCall c;
    c.hasResult = true;
    return c;
  };
  struct Case {
    const char* name;
    MessageUserCall call;
    P presentation;
    std::string status;
  };
  std::vector<Case> cases;
  {
    MessageUserCall c;
    // Each row copies c when it is pushed, so later changes to c build the next row without
    // touching earlier ones.
    cases.push_back({"sending", c, P::sending, "Sending\u2026"});
    c.inputAttachmentCount = 1;
    cases.push_back({"sending attachments", c, P::sending, "Sending attachments\u2026"});
    c.text = "hi";
    cases.push_back({"pending bubble", c, P::bubble, "hi"});
  }
  {
    auto c = base();
    c.resultText = "done";
    c.reaction = "🎉";
    c.display.targetExcerpt = "ship it";
    cases.push_back({"reaction", c, P::reaction, "Reacted 🎉 to \u201Cship it\u201D"});
    // An attachment outranks the reaction that is still set, turning the call into a bubble whose
    // status is the file name.
    c.display.attachments.push_back({"/p/f.pdf", "f.pdf", 1});
    // A bubble with an excerpt opens with a "Reply to" line, so the excerpt is cleared to leave
    // the file name alone.
    c.display.targetExcerpt.reset();
    cases.push_back({"attachments only", c, P::bubble, "f.pdf"});
  }
  {
    auto c = base();
    c.resultText = "x";
    cases.push_back({"reaction without excerpt", c, P::reaction, "Reacted  to \u201C\u201D"});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.call.presentation(), c.presentation) << c.name;
    EXPECT_EQ(c.call.statusText(), c.status) << c.name;
  }
}

// Only a final "#t" followed by digits up to the end is removed: "a#b#t12" gives "a#b", while
// "m1#t" and "m1#t3a" stay whole. Digits outside ASCII count too.
TEST(MessageUserCall, BaseMessageID) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"m1#t3", "m1"}, {"a#b#t12", "a#b"}, {"m1#t", "m1#t"}, {"m1#x3", "m1#x3"}, {"m1", "m1"},
      {"m1#t3a", "m1#t3a"}, {"m1#t٣", "m1"},  // Arabic-Indic digit three
  };
  for (const auto& [id, base] : cases) EXPECT_EQ(MessageUserCall::baseMessageID(id), base) << id;
}

// The image check ignores case and looks at the last extension only, so "photo.png.txt" is not an
// image.
TEST(MessageUserAttachment, ImageAndSizeText) {
  EXPECT_TRUE((MessageUserAttachment{"", "PHOTO.JPEG", 0}.isImage()));
  EXPECT_TRUE((MessageUserAttachment{"", "dir/x.webp", 0}.isImage()));
  EXPECT_FALSE((MessageUserAttachment{"", "photo", 0}.isImage()));
  EXPECT_FALSE((MessageUserAttachment{"", "photo.png.txt", 0}.isImage()));
  // The unit is picked from the byte count before rounding. 1536 / 1024 is 1.5 and rounds up to "2
  // KB"; 1048064 / 1024 is 1023.5 and gives "1024 KB", because MB begins only at 1048576 bytes.
  // Negative sizes stay in bytes.
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {-5, "-5 B"},        {0, "0 B"},          {1023, "1023 B"},     {1024, "1 KB"},
      {1536, "2 KB"},      {1048063, "1023 KB"}, {1048064, "1024 KB"}, {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ((MessageUserAttachment{"", "", size}.sizeText()), text) << size;
}

TEST(MessageUserViewMode, RawValuesAndSetting) {
  EXPECT_EQ(messageUserViewMode("all"), MessageUserViewMode::all);
  EXPECT_EQ(messageUserViewMode("brief"), MessageUserViewMode::brief);
  EXPECT_EQ(messageUserViewMode("All"), std::nullopt);

  testsupport::TempDir dir;
  // Declared after dir, so it is destroyed first and the redirect ends before the directory object
  // goes away.
  platform::ScopedUserDefaultsRoot root(dir.path());
  // Nothing is stored yet, so this is the default.
  EXPECT_EQ(MessageUserViewModeSetting::current(), MessageUserViewMode::brief);
  MessageUserViewModeSetting::setCurrent(MessageUserViewMode::all);
  EXPECT_EQ(MessageUserViewModeSetting::current(), MessageUserViewMode::all);
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("messageUser.viewMode"), "all");
  // Raw values are case-sensitive, and an unknown stored value reads as the default rather than as
  // the last valid mode.
  platform::UserDefaults::standard().set("messageUser.viewMode", std::string("All"));
  EXPECT_EQ(MessageUserViewModeSetting::current(), MessageUserViewMode::brief);
}

// ---------------------------------------------------------------------------------------------------------------
// Rich text

MessageUserRichText rich(std::initializer_list<MessageUserRichText::Run> runs) {
  MessageUserRichText t;
  for (const auto& r : runs) t.append(r.text, r.code, r.link);
  return t;
}

// A run has its text, a code flag and an optional link; these three helpers set at most one of the
// last two.
MessageUserRichText::Run plain(std::string t) { return {std::move(t), false, std::nullopt}; }
MessageUserRichText::Run code(std::string t) { return {std::move(t), true, std::nullopt}; }
MessageUserRichText::Run link(std::string t, std::string url) { return {std::move(t), false, std::move(url)}; }

// Unclosed fences fall back to single-tick pairing. In "see ```code" the first two ticks pair up
// around nothing and vanish, leaving one literal tick; in "```a`b" the third tick pairs with the
// one after a. Closed fences lose newlines at their edges but keep spaces and the language word.
TEST(MessageUserRichText, FencesSpansAndLinks) {
  struct Case {
    std::string text;
    MessageUserRichText expected;
  };
  // Only lowercase http and https addresses become links here; mail, ftp and uppercase schemes
  // stay plain. A closing full stop or an unbalanced bracket is left outside the link, and code
  // spans are not searched.
  const std::vector<Case> cases = {
      {"a```x```b", rich({plain("a"), code("x"), plain("b")})},
      {"see ```code", rich({plain("see `code")})},
      {"```a`b", rich({code("a"), plain("b")})},
      {"run `ls` now", rich({plain("run "), code("ls"), plain(" now")})},
      {"one ` tick", rich({plain("one ` tick")})},
      {"```\n\n  x  \n```", rich({code("  x  ")})},
      {"```swift\nlet a = 1\n```", rich({code("swift\nlet a = 1")})},
      {"", MessageUserRichText{}},
      {"mail me@example.com", rich({plain("mail me@example.com")})},
      {"HTTPS://EXAMPLE.COM", rich({plain("HTTPS://EXAMPLE.COM")})},
      {"see https://example.com/a?b=1.", rich({plain("see "), link("https://example.com/a?b=1", "https://example.com/a?b=1"), plain(".")})},
      {"http://a.io and me@example.com and ftp://x.org",
       rich({link("http://a.io", "http://a.io"), plain(" and me@example.com and ftp://x.org")})},
      {"(https://x.io/a_(b))", rich({plain("("), link("https://x.io/a_(b)", "https://x.io/a_(b)"), plain(")")})},
      {"`http://in.code` http://out.io",
       rich({code("http://in.code"), plain(" "), link("http://out.io", "http://out.io")})},
  };
  for (const auto& c : cases) {
    auto got = MessageUserCall::makeRichText(c.text);
    EXPECT_EQ(got, c.expected) << c.text << " gave " << got.plainText();
  }
}

TEST(DetectLinks, FindsSchemesMailAndBareHosts) {
  auto links = detectLinks("go to www.example.org, write to a.b@host.dev or open mailto:x@y.io; ftp://files.net/x");
  std::vector<std::string> urls;
  for (const auto& l : links) urls.push_back(l.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://www.example.org", "mailto:a.b@host.dev", "mailto:x@y.io",
                                            "ftp://files.net/x"}));
}

// ---------------------------------------------------------------------------------------------------------------
// Parse cache

TEST(MessageUserParseCache, KeysByIdsAndContent) {
  MessageUserParseCache cache;
  auto use = messageUserUse("u", 1, "t", R"({"text":"hello"})");
  auto first = cache.call(use, nullptr);
  EXPECT_EQ(cache.count(), 1u);
  // An equal answer alone would not prove a hit; the unchanged count below does.
  EXPECT_EQ(cache.call(use, nullptr), first);
  EXPECT_EQ(cache.count(), 1u);

  // Same id and length, different content: parsed anew, never answered with the earlier parse.
  auto sameLength = messageUserUse("u", 1, "t", R"({"text":"HELLO"})");
  EXPECT_EQ(cache.call(sameLength, nullptr).text, "HELLO");
  EXPECT_EQ(cache.count(), 2u);

  auto result = messageUserResult("r", 2, "t", R"({"target_excerpt":"x"})");
  // The result is part of the key, so a pending parse is not returned once the result is there.
  auto withResult = cache.call(use, &result);
  EXPECT_TRUE(withResult.hasResult);
  EXPECT_EQ(cache.count(), 3u);
}

// The cache may hold exactly limit entries. The next miss empties it and then stores its own
// parse, hence a count of 1 rather than limit + 1.
TEST(MessageUserParseCache, EmptiesAtTheLimit) {
  MessageUserParseCache cache;
  auto use = messageUserUse("u", 1, "t", R"({"text":"x"})");
  for (std::size_t i = 0; i < MessageUserParseCache::limit; ++i) {
    // Distinct ids make each message a separate entry, and none equals the id "u" used for the
    // final miss.
    auto f = fields("u" + std::to_string(i), 1, "agent");
    f.isToolUse = true;
    f.toolName = "message_user";
    (void)cache.call(make(f), nullptr);
  }
  EXPECT_EQ(cache.count(), MessageUserParseCache::limit);
  (void)cache.call(use, nullptr);
  EXPECT_EQ(cache.count(), 1u);
}

TEST(MessageUserParseCache, Prewarm) {
  MessageUserParseCache cache;
  // Agent text and calls to other tools must not take up cache entries.
  cache.prewarm({agent("a", 1, "text"), toolUse("b", 2, "t0")});
  EXPECT_EQ(cache.count(), 0u);

  auto use = messageUserUse("u", 1, "t", R"({"text":"hi"})");
  auto early = messageUserResult("r1", 2, "t", R"({"target_excerpt":"early"})");
  auto late = messageUserResult("r2", 3, "t", R"({"target_excerpt":"late"})");
  auto f = fields("u2", 4, "agent");
  f.isToolUse = true;
  f.toolName = "message_user";
  // The block has an id but the message does not, so no result can be paired with it.
  f.llmData = llm({toolUseBlock("zz", "message_user", R"({"text":"no id"})")});
  auto noID = make(f);
  cache.prewarm({use, early, late, noID});
  EXPECT_EQ(cache.count(), 2u);
  // Paired with the earlier result, and the call without a tool-use id with none: both are cache hits now.
  EXPECT_EQ(cache.call(use, &early).display.targetExcerpt, "early");
  EXPECT_FALSE(cache.call(noID, nullptr).hasResult);
  // Had use been paired with the late result, asking with early would have added a third entry.
  EXPECT_EQ(cache.count(), 2u);
}

}  // namespace
}  // namespace orvek
