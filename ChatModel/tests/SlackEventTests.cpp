#include "ChatModel/SlackEvent.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek::testing;
using namespace orvek;

namespace {

const std::string kMessageAttrs =
    R"( channel="C1" channel_name="general" thread_ts="1.0" ts="1.0" user="U1" user_name="Ann" mentions_you="false")";
const std::string kCommonAttrs = R"( channel="C1" channel_name="general" thread_ts="1.0" ts="1.0" user="U1" user_name="Ann")";

std::string messageTag(const std::string& body, const std::string& attrs = kMessageAttrs) {
  return "<slack_message" + attrs + ">\n" + body + "\n</slack_message>";
}

SlackEvent makeEvent(SlackEvent::Kind kind, std::string user, std::string userName, std::string text = {},
                     bool mentionsYou = false) {
  SlackEvent e;
  e.kind = kind;
  e.channel = "C1";
  e.threadTS = "1";
  e.ts = "1";
  e.user = std::move(user);
  e.userName = std::move(userName);
  e.text = std::move(text);
  e.mentionsYou = mentionsYou;
  return e;
}

}  // namespace

TEST(SlackEventParse, FillsEveryFieldOfAMessage) {
  std::string text =
      R"(<slack_message channel="C9" channel_name="dev" thread_ts="10.5" ts="11.5" user="U7" user_name="Bo" )"
      R"(mentions_you="true" permalink="https://x.slack.com/p1" extra="ignored">)"
      "\nhello\nworld\n\n[/tmp/a.png] [/tmp/b c.txt]\n</slack_message>";
  auto e = SlackEvent::parse(text);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, SlackEvent::Kind::message);
  EXPECT_EQ(e->channel, "C9");
  EXPECT_EQ(e->channelName, "dev");
  EXPECT_EQ(e->threadTS, "10.5");
  EXPECT_EQ(e->ts, "11.5");
  EXPECT_EQ(e->user, "U7");
  EXPECT_EQ(e->userName, "Bo");
  EXPECT_TRUE(e->mentionsYou);
  EXPECT_EQ(e->emoji, "");
  EXPECT_EQ(e->text, "hello\nworld");
  EXPECT_EQ(e->files, (std::vector<std::string>{"/tmp/a.png", "/tmp/b c.txt"}));
  EXPECT_EQ(e->permalink, "https://x.slack.com/p1");
  EXPECT_TRUE(e->isThreadReply());
}

TEST(SlackEventParse, TagShapes) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"plain message", messageTag("hi"), true},
      {"does not begin with the tag", " " + messageTag("hi"), false},
      {"line feed after the closing tag", messageTag("hi") + "\n", false},
      {"single line feed between tags", "<slack_message" + kMessageAttrs + ">\n</slack_message>", false},
      {"two line feeds between tags", "<slack_message" + kMessageAttrs + ">\n\n</slack_message>", true},
      {"closed by another kind", "<slack_message" + kMessageAttrs + ">\nhi\n</slack_reaction>", false},
      {"unknown kind", "<slack_poke" + kCommonAttrs + ">\nhi\n</slack_poke>", false},
      {"missing mentions_you", "<slack_message" + kCommonAttrs + ">\nhi\n</slack_message>", false},
      {"reaction without emoji", "<slack_reaction" + kCommonAttrs + ">\nhi\n</slack_reaction>", false},
      {"reaction with emoji", "<slack_reaction" + kCommonAttrs + R"( emoji="tada">)" + "\n\n</slack_reaction>", true},
      {"action needs neither", "<slack_action" + kCommonAttrs + ">\nClicked \"Go\"\n</slack_action>", true},
      {"repeated attribute", "<slack_message" + kMessageAttrs + R"( user="U1">)" + "\nhi\n</slack_message>", false},
      {"empty required value", messageTag("hi", R"( channel="" channel_name="" thread_ts="" ts="" user="" user_name="" mentions_you="")"), true},
      {"two spaces before an attribute", "<slack_message " + kMessageAttrs + ">\nhi\n</slack_message>", false},
      {"upper-case attribute name", "<slack_message" + kMessageAttrs + R"( Extra="1">)" + "\nhi\n</slack_message>", false},
      {"unquoted value", "<slack_message" + kMessageAttrs + " extra=1>\nhi\n</slack_message>", false},
      {"missing line feed after the opening tag", "<slack_message" + kMessageAttrs + ">hi\n</slack_message>", false},
      {"not a tag at all", "hello", false},
      {"escaped quote inside a value", messageTag("hi", kMessageAttrs + R"( extra="a\"b")"), true},
      {"backslash before a line end in a value", messageTag("hi", kMessageAttrs + " extra=\"a\\\nb\""), false},
      {"line end inside a value", messageTag("hi", kMessageAttrs + " extra=\"a\nb\""), true},
      {"unterminated value", "<slack_message" + kMessageAttrs + " extra=\"a>\nhi\n</slack_message>", false},
      {"kind word runs on", "<slack_messages" + kMessageAttrs + ">\nhi\n</slack_messages>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SlackEvent::parse(c.text).has_value(), c.parses) << c.name;
  }
  auto empty = SlackEvent::parse("<slack_message" + kMessageAttrs + ">\n\n</slack_message>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
}

// Large attributes and bodies full of "<slack_" parse, and fast: the tag is scanned once, not matched by a
// backtracking pattern (which hit the engine's limit near 30 KB and read the event as not a tag).
TEST(SlackEventParse, LargeEventsParse) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "ab\\\"cd ";  // 140 KB of escaped quotes
  auto event = SlackEvent::parse(messageTag("hi", kMessageAttrs + " permalink=\"" + big + "\""));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->permalink.size(), 20000u * 6u);
  EXPECT_EQ(event->permalink.substr(0, 6), "ab\"cd ");

  std::string body;
  for (int i = 0; i < 30000; ++i) body += "<slack_message x=\"";
  auto nested = SlackEvent::parse(messageTag(body));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->text, body);
  EXPECT_FALSE(SlackEvent::parse(body + body));
}

TEST(SlackEventParse, MentionsYouOnlyForExactTrue) {
  auto withValue = [](const std::string& v) {
    return SlackEvent::parse(messageTag("x", std::string(kCommonAttrs) + " mentions_you=\"" + v + "\""));
  };
  EXPECT_TRUE(withValue("true")->mentionsYou);
  EXPECT_FALSE(withValue("True")->mentionsYou);
  EXPECT_FALSE(withValue("1")->mentionsYou);
}

TEST(SlackEventParse, FileLists) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"text, blank line, two files", "see this\n\n[/a/one.png] [/b/two.pdf]", "see this", {"/a/one.png", "/b/two.pdf"}},
      {"only a file list", "[/a/one.png]", "", {"/a/one.png"}},
      {"after a single line feed", "see this\n[/a/one.png]", "see this\n[/a/one.png]", {}},
      {"path not starting with a slash", "x\n\n[a/one.png]", "x\n\n[a/one.png]", {}},
      {"two spaces between items", "x\n\n[/a]  [/b]", "x\n\n[/a]  [/b]", {}},
      {"not the last line", "x\n\n[/a]\nmore", "x\n\n[/a]\nmore", {}},
  };
  for (const auto& c : cases) {
    auto e = SlackEvent::parse(messageTag(c.body));
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->text, c.text) << c.name;
    EXPECT_EQ(e->files, c.files) << c.name;
  }
  auto reaction = SlackEvent::parse("<slack_reaction" + kCommonAttrs + R"( emoji="x">)" +
                                    "\nhey\n\n[/a/one.png]\n</slack_reaction>");
  ASSERT_TRUE(reaction);
  EXPECT_EQ(reaction->text, "hey\n\n[/a/one.png]");
  EXPECT_TRUE(reaction->files.empty());
}

TEST(SlackEventParse, AttributeValuesAreUnescapedThenEntityDecoded) {
  auto e = SlackEvent::parse(messageTag(
      "x", std::string(kCommonAttrs) + R"( mentions_you="false" permalink="a\"b\\c &amp;lt; &lt;i&gt; \x41")"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->permalink, "a\"b\\c &lt; <i> A");
}

TEST(SlackEventAttributes, Unescape) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"(plain)", "plain"},
      {R"(a\"b)", "a\"b"},
      {R"(a\\b)", "a\\b"},
      {R"(\x41)", "A"},
      {R"(\u00e9)", "\u00e9"},
      {R"(\U0001F680)", "\U0001F680"},
      {R"(\u00)", R"(\u00)"},
      {R"(\q)", R"(\q)"},
      {R"(\uD800)", R"(\uD800)"},
      {R"(\U00110000)", R"(\U00110000)"},
      {R"(\xZZ)", R"(\xZZ)"},
      {R"(end\)", R"(end\)"},
      {R"(\a\b\f\n\r\t\v)", "\x07\x08\x0C\n\r\t\x0B"},
      {R"(\\n)", R"(\n)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackEvent::unescapeAttributeValue(c.in), c.out) << c.in;
}

TEST(SlackEventAttributes, Entities) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"no entities", "no entities"},
      {"&lt;&gt;&amp;&#39;&#34;", "<>&'\""},
      {"&amp;lt;", "&lt;"},
      {"&quot; &#40;", "&quot; &#40;"},
      {"a & b", "a & b"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackEvent::decodeAttributeEntities(c.in), c.out) << c.in;
}

TEST(SlackEventMentions, LeadingMention) {
  auto e = makeEvent(SlackEvent::Kind::message, "U1", "Ann", "<@UBOT|bot> hello", true);
  EXPECT_EQ(e.leadingMentionID(), "UBOT");
  e.text = "<@W123> hi";
  EXPECT_EQ(e.leadingMentionID(), "W123");
  e.text = "hi <@UBOT>";
  EXPECT_EQ(e.leadingMentionID(), std::nullopt);
  e.text = "<@UBOT> hi";
  e.mentionsYou = false;
  EXPECT_EQ(e.leadingMentionID(), std::nullopt);
  e.mentionsYou = true;
  e.kind = SlackEvent::Kind::reaction;
  EXPECT_EQ(e.leadingMentionID(), std::nullopt);
}

TEST(SlackNamesTest, LearnsNamesAttributesWinOverLinks) {
  // A link label learned first and an attribute later: the attribute wins.
  SlackNames a({makeEvent(SlackEvent::Kind::message, "U1", "", "hi <@U2|ann> and <#C5|general>"),
                makeEvent(SlackEvent::Kind::message, "U2", "Ann")});
  EXPECT_EQ(a.users.at("U2"), "Ann");
  EXPECT_EQ(a.channels.at("C5"), "#general");
  EXPECT_EQ(a.users.count("U1"), 0u) << "an empty user_name adds no user";
  // The reverse order also leaves the attribute's name.
  SlackNames b({makeEvent(SlackEvent::Kind::message, "U2", "Ann"),
                makeEvent(SlackEvent::Kind::message, "U1", "", "hi <@U2|ann>")});
  EXPECT_EQ(b.users.at("U2"), "Ann");
  // A later attribute replaces an earlier one.
  SlackNames c({makeEvent(SlackEvent::Kind::message, "U2", "Ann"), makeEvent(SlackEvent::Kind::message, "U2", "Annie")});
  EXPECT_EQ(c.users.at("U2"), "Annie");
  EXPECT_EQ(SlackNames(std::vector<SlackEvent>{}), SlackNames());
}

TEST(SlackNamesTest, BotIsTheFirstMentionedAccountThatNeverPosted) {
  auto mention = makeEvent(SlackEvent::Kind::message, "U1", "Ann", "<@UBOT> please", true);
  SlackNames names({mention});
  EXPECT_EQ(names.botID, "UBOT");

  auto fromBot = makeEvent(SlackEvent::Kind::message, "UBOT", "Robo");
  auto other = makeEvent(SlackEvent::Kind::message, "U1", "Ann", "<@UOTHER> hi", true);
  EXPECT_EQ(SlackNames({mention, fromBot, other}).botID, "UOTHER");
  EXPECT_EQ(SlackNames({mention, fromBot}).botID, std::nullopt);
}

TEST(SlackNamesTest, EqualTablesHashEqually) {
  auto events = std::vector<SlackEvent>{makeEvent(SlackEvent::Kind::message, "U1", "Ann")};
  EXPECT_EQ(SlackNames(events).hashValue(), SlackNames(events).hashValue());
  EXPECT_NE(SlackNames(events), SlackNames());
}

TEST(SlackEventLabels, UserAndChannelLabels) {
  SlackNames names;
  names.users["U1"] = "Ann";
  names.channels["C1"] = "general";
  auto e = makeEvent(SlackEvent::Kind::message, "U1", "");
  EXPECT_EQ(e.userLabel(names), "Ann");
  e.user = "U9";
  EXPECT_EQ(e.userLabel(names), "U9");
  e.userName = "Bo";
  EXPECT_EQ(e.senderName(names), "Bo");

  e.threadTS = "1";
  e.ts = "1";
  EXPECT_EQ(e.channelLabel(names), "general");
  e.ts = "2";
  EXPECT_EQ(e.channelLabel(names), "general \u00B7 thread");
  e.channel = "C404";
  e.channelName = "ignored";
  EXPECT_EQ(e.channelLabel(names), "C404 \u00B7 thread");
}

TEST(SlackEventLabels, ActionLabels) {
  EXPECT_EQ(SlackEvent::actionLabel(R"(Clicked "Say \"hi\"" (action_id=a, value=v))"), "Say \"hi\"");
  EXPECT_EQ(SlackEvent::actionLabel(R"(Clicked "&amp;")"), "&amp;");
  EXPECT_EQ(SlackEvent::actionLabel("Pressed the button"), "Pressed the button");
  EXPECT_EQ(SlackEvent::actionLabel(R"(x Clicked "no")"), R"(x Clicked "no")");
}

TEST(SlackEventLabels, Summaries) {
  SlackNames names;
  auto reaction = makeEvent(SlackEvent::Kind::reaction, "U1", "Ann");
  reaction.emoji = "thumbsup";
  EXPECT_EQ(reaction.summaryText(names), "Ann reacted \U0001F44D");
  reaction.emoji = "not_an_emoji";
  EXPECT_EQ(reaction.summaryText(names), "Ann reacted :not_an_emoji:");

  auto action = makeEvent(SlackEvent::Kind::action, "U1", "Ann", R"(Clicked "Deploy")");
  EXPECT_EQ(action.summaryText(names), "Ann clicked Deploy");

  auto message = makeEvent(SlackEvent::Kind::message, "U1", "Ann", "*hi* :rocket:\nthere");
  EXPECT_EQ(message.summaryText(names), "Ann: hi \U0001F680 there");
  message.text = "";
  message.files = {"/f/report_0123456789abcdef.pdf", "/f/b.png"};
  EXPECT_EQ(message.summaryText(names), "Ann: report.pdf, b.png");
  message.files.clear();
  EXPECT_EQ(message.summaryText(names), "Ann: ");
}

TEST(SlackEventLabels, FileDisplayNames) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/any/folder/report_0123456789abcdef.pdf", "report.pdf"},
      {"data_0123456789abcdef", "data"},
      {"x_0123456789abcde.pdf", "x_0123456789abcde.pdf"},
      {"x_0123456789ABCDEF.pdf", "x_0123456789ABCDEF.pdf"},
      {"a_0123456789abcdef.tar.gz", "a_0123456789abcdef.tar.gz"},
      {"/folder/", ""},
      {"plain.txt", "plain.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackEvent::fileDisplayName(c.path), c.name) << c.path;
}

TEST(SlackEventLabels, ImageFileNames) {
  for (const char* yes : {"Photo.PNG", "a.WebP", "/x/y.jpeg", "z.svg", "q.avif", "b.bmp", "c.gif", "d.jpg"}) {
    EXPECT_TRUE(isImageFileName(yes)) << yes;
  }
  for (const char* no : {"README", "a.pdf", "png", "/dir.png/file", "x.png.txt"}) EXPECT_FALSE(isImageFileName(no)) << no;
}

TEST(SlackEventLabels, PermalinkStaysOnSlackOverHttps) {
  auto e = makeEvent(SlackEvent::Kind::message, "U1", "Ann");
  e.channel = "C1 2&x";
  const std::string fallback = "https://slack.com/app_redirect?channel=C1%202%26x";
  struct Case {
    const char* permalink;
    bool kept;
  };
  const Case cases[] = {
      {"https://acme.slack.com/archives/C1/p123", true},
      {"https://slack.com/archives/C1/p123", true},
      {"https://ACME.Slack.com/archives/C1/p123", true},
      {"http://acme.slack.com/archives/C1/p123", false},
      {"HTTPS://acme.slack.com/archives/C1/p123", false},
      {"https://slack.com.evil.example/p", false},
      {"https://evilslack.com/p", false},
      {"javascript:alert(1)", false},
      {"https://evil.example#.slack.com", false},
      {"https://evil.example?next=.slack.com", false},
      {"https://slack.com:443@evil.example/p", false},
      {"https://slack.com\\@evil.example/p", false},
      {"https://evil.example/.slack.com", false},
      {"ftp://acme.slack.com/p", false},
      {"", false},
      {"not a url at all", false},
  };
  for (const auto& c : cases) {
    e.permalink = c.permalink;
    EXPECT_EQ(e.permalinkURL(), c.kept ? std::string(c.permalink) : fallback) << c.permalink;
  }
}

TEST(SlackEventLabels, TruncatedWithEllipsis) {
  std::string hundred(100, 'a');
  std::string cut = truncatedWithEllipsis(hundred, 80);
  EXPECT_EQ(cut, std::string(79, 'a') + "\u2026");
  EXPECT_EQ(truncatedWithEllipsis(std::string(80, 'a'), 80), std::string(80, 'a'));
  EXPECT_EQ(truncatedWithEllipsis("abc  def", 5), "abc\u2026");
  EXPECT_EQ(truncatedWithEllipsis("ab\ncd", 4), "ab\n\u2026");
  // Characters are user-perceived: a flag and an accented letter count one each.
  EXPECT_EQ(truncatedWithEllipsis("\U0001F1EB\U0001F1F7e\u0301xyz", 3), "\U0001F1EB\U0001F1F7e\u0301\u2026");
  EXPECT_EQ(truncatedWithEllipsis("abc", 1), "\u2026");
}
