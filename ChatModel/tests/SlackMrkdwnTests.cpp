/*
 * Checks how SlackMrkdwn turns message markup into emoji, styled inline runs, blocks and one-line
 * plain text. Expected runs are built with small helpers and compared as whole vectors, so text,
 * kind, payload, style flags and the places where a line is split into runs must all match.
 * Several tests walk a local list of cases with non-fatal checks, so one mismatch does not stop
 * the cases after it. The tests share only the constant emoji array and the helpers and leave no
 * state behind for one another, so their order does not matter.
 */
#include "ChatModel/SlackMrkdwn.h"
#include "TestMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek::testing;
using namespace orvek;
using Tag = SlackInline::Kind::Tag;

namespace {

// One expected table entry. Both members point at string literals, so the array owns nothing and
// needs no cleanup.
struct EmojiPair {
  // Written without the surrounding colons and matched with exact case, as the lookup tests below
  // expect "Rocket" to stay unknown.
  const char* name;
  // May hold more than one code point. "fire" is a single one, "heart" is followed by the
  // variation selector U+FE0F, and "one" is the digit 1, U+FE0F and the keycap mark U+20E3. The
  // comparison covers the whole sequence, so an entry without its selector fails.
  const char* emoji;
};

// Every shortcode the chat shows as emoji, in table order.
const EmojiPair kEmojiTable[] = {
    {"+1", "\U0001F44D"},
    {"thumbsup", "\U0001F44D"},
    {"-1", "\U0001F44E"},
    {"thumbsdown", "\U0001F44E"},
    {"eyes", "\U0001F440"},
    {"eye", "\U0001F441\U0000FE0F"},
    {"tada", "\U0001F389"},
    {"white_check_mark", "\U00002705"},
    {"heavy_check_mark", "\U00002714\U0000FE0F"},
    {"ballot_box_with_check", "\U00002611\U0000FE0F"},
    {"x", "\U0000274C"},
    {"negative_squared_cross_mark", "\U0000274E"},
    {"warning", "\U000026A0\U0000FE0F"},
    {"no_entry", "\U000026D4"},
    {"no_entry_sign", "\U0001F6AB"},
    {"stop_sign", "\U0001F6D1"},
    {"rotating_light", "\U0001F6A8"},
    {"construction", "\U0001F6A7"},
    {"sos", "\U0001F198"},
    {"rocket", "\U0001F680"},
    {"fire", "\U0001F525"},
    {"heart", "\U00002764\U0000FE0F"},
    {"blue_heart", "\U0001F499"},
    {"green_heart", "\U0001F49A"},
    {"yellow_heart", "\U0001F49B"},
    {"purple_heart", "\U0001F49C"},
    {"orange_heart", "\U0001F9E1"},
    {"black_heart", "\U0001F5A4"},
    {"broken_heart", "\U0001F494"},
    {"sparkling_heart", "\U0001F496"},
    {"100", "\U0001F4AF"},
    {"pray", "\U0001F64F"},
    {"raised_hands", "\U0001F64C"},
    {"clap", "\U0001F44F"},
    {"wave", "\U0001F44B"},
    {"ok_hand", "\U0001F44C"},
    {"muscle", "\U0001F4AA"},
    {"handshake", "\U0001F91D"},
    {"point_right", "\U0001F449"},
    {"point_left", "\U0001F448"},
    {"point_up", "\U0000261D\U0000FE0F"},
    {"point_down", "\U0001F447"},
    {"v", "\U0000270C\U0000FE0F"},
    {"crossed_fingers", "\U0001F91E"},
    {"raised_hand", "\U0000270B"},
    {"hand", "\U0000270B"},
    {"fist", "\U0000270A"},
    {"punch", "\U0001F44A"},
    {"facepunch", "\U0001F44A"},
    {"metal", "\U0001F918"},
    {"call_me_hand", "\U0001F919"},
    {"writing_hand", "\U0000270D\U0000FE0F"},
    {"face_palm", "\U0001F926"},
    {"facepalm", "\U0001F926"},
    {"shrug", "\U0001F937"},
    {"raising_hand", "\U0001F64B"},
    {"bow", "\U0001F647"},
    {"saluting_face", "\U0001FAE1"},
    {"brain", "\U0001F9E0"},
    {"thinking_face", "\U0001F914"},
    {"smile", "\U0001F604"},
    {"smiley", "\U0001F603"},
    {"grinning", "\U0001F600"},
    {"grin", "\U0001F601"},
    {"laughing", "\U0001F606"},
    {"joy", "\U0001F602"},
    {"rolling_on_the_floor_laughing", "\U0001F923"},
    {"sweat_smile", "\U0001F605"},
    {"slightly_smiling_face", "\U0001F642"},
    {"upside_down_face", "\U0001F643"},
    {"wink", "\U0001F609"},
    {"blush", "\U0001F60A"},
    {"innocent", "\U0001F607"},
    {"heart_eyes", "\U0001F60D"},
    {"star-struck", "\U0001F929"},
    {"hugging_face", "\U0001F917"},
    {"sunglasses", "\U0001F60E"},
    {"nerd_face", "\U0001F913"},
    {"face_with_monocle", "\U0001F9D0"},
    {"neutral_face", "\U0001F610"},
    {"expressionless", "\U0001F611"},
    {"smirk", "\U0001F60F"},
    {"unamused", "\U0001F612"},
    {"face_with_rolling_eyes", "\U0001F644"},
    {"grimacing", "\U0001F62C"},
    {"relieved", "\U0001F60C"},
    {"pensive", "\U0001F614"},
    {"sleeping", "\U0001F634"},
    {"exploding_head", "\U0001F92F"},
    {"partying_face", "\U0001F973"},
    {"melting_face", "\U0001FAE0"},
    {"confused", "\U0001F615"},
    {"worried", "\U0001F61F"},
    {"slightly_frowning_face", "\U0001F641"},
    {"open_mouth", "\U0001F62E"},
    {"astonished", "\U0001F632"},
    {"flushed", "\U0001F633"},
    {"pleading_face", "\U0001F97A"},
    {"cry", "\U0001F622"},
    {"sob", "\U0001F62D"},
    {"scream", "\U0001F631"},
    {"sweat", "\U0001F613"},
    {"disappointed", "\U0001F61E"},
    {"rage", "\U0001F621"},
    {"angry", "\U0001F620"},
    {"skull", "\U0001F480"},
    {"ghost", "\U0001F47B"},
    {"robot_face", "\U0001F916"},
    {"see_no_evil", "\U0001F648"},
    {"hankey", "\U0001F4A9"},
    {"poop", "\U0001F4A9"},
    {"zzz", "\U0001F4A4"},
    {"star", "\U00002B50"},
    {"star2", "\U0001F31F"},
    {"sparkles", "\U00002728"},
    {"zap", "\U000026A1"},
    {"boom", "\U0001F4A5"},
    {"dizzy", "\U0001F4AB"},
    {"sunny", "\U00002600\U0000FE0F"},
    {"cloud", "\U00002601\U0000FE0F"},
    {"rainbow", "\U0001F308"},
    {"snowflake", "\U00002744\U0000FE0F"},
    {"ocean", "\U0001F30A"},
    {"earth_americas", "\U0001F30E"},
    {"globe_with_meridians", "\U0001F310"},
    {"seedling", "\U0001F331"},
    {"herb", "\U0001F33F"},
    {"cactus", "\U0001F335"},
    {"four_leaf_clover", "\U0001F340"},
    {"trophy", "\U0001F3C6"},
    {"sports_medal", "\U0001F3C5"},
    {"first_place_medal", "\U0001F947"},
    {"dart", "\U0001F3AF"},
    {"confetti_ball", "\U0001F38A"},
    {"balloon", "\U0001F388"},
    {"gift", "\U0001F381"},
    {"birthday", "\U0001F382"},
    {"checkered_flag", "\U0001F3C1"},
    {"triangular_flag_on_post", "\U0001F6A9"},
    {"coffee", "\U00002615"},
    {"tea", "\U0001F375"},
    {"beer", "\U0001F37A"},
    {"beers", "\U0001F37B"},
    {"pizza", "\U0001F355"},
    {"popcorn", "\U0001F37F"},
    {"bulb", "\U0001F4A1"},
    {"wrench", "\U0001F527"},
    {"hammer", "\U0001F528"},
    {"hammer_and_wrench", "\U0001F6E0\U0000FE0F"},
    {"gear", "\U00002699\U0000FE0F"},
    {"toolbox", "\U0001F9F0"},
    {"test_tube", "\U0001F9EA"},
    {"microscope", "\U0001F52C"},
    {"lock", "\U0001F512"},
    {"unlock", "\U0001F513"},
    {"key", "\U0001F511"},
    {"shield", "\U0001F6E1\U0000FE0F"},
    {"mag", "\U0001F50D"},
    {"mag_right", "\U0001F50E"},
    {"link", "\U0001F517"},
    {"paperclip", "\U0001F4CE"},
    {"pushpin", "\U0001F4CC"},
    {"round_pushpin", "\U0001F4CD"},
    {"package", "\U0001F4E6"},
    {"books", "\U0001F4DA"},
    {"book", "\U0001F4D6"},
    {"memo", "\U0001F4DD"},
    {"pencil2", "\U0000270F\U0000FE0F"},
    {"page_facing_up", "\U0001F4C4"},
    {"clipboard", "\U0001F4CB"},
    {"file_folder", "\U0001F4C1"},
    {"open_file_folder", "\U0001F4C2"},
    {"wastebasket", "\U0001F5D1\U0000FE0F"},
    {"calendar", "\U0001F4C6"},
    {"date", "\U0001F4C5"},
    {"chart_with_upwards_trend", "\U0001F4C8"},
    {"chart_with_downwards_trend", "\U0001F4C9"},
    {"bar_chart", "\U0001F4CA"},
    {"email", "\U0001F4E7"},
    {"envelope", "\U00002709\U0000FE0F"},
    {"inbox_tray", "\U0001F4E5"},
    {"outbox_tray", "\U0001F4E4"},
    {"bell", "\U0001F514"},
    {"no_bell", "\U0001F515"},
    {"mega", "\U0001F4E3"},
    {"loudspeaker", "\U0001F4E2"},
    {"speech_balloon", "\U0001F4AC"},
    {"thought_balloon", "\U0001F4AD"},
    {"computer", "\U0001F4BB"},
    {"desktop_computer", "\U0001F5A5\U0000FE0F"},
    {"keyboard", "\U00002328\U0000FE0F"},
    {"iphone", "\U0001F4F1"},
    {"floppy_disk", "\U0001F4BE"},
    {"camera", "\U0001F4F7"},
    {"art", "\U0001F3A8"},
    {"scissors", "\U00002702\U0000FE0F"},
    {"satellite", "\U0001F4E1"},
    {"battery", "\U0001F50B"},
    {"electric_plug", "\U0001F50C"},
    {"moneybag", "\U0001F4B0"},
    {"dollar", "\U0001F4B5"},
    {"hourglass", "\U0000231B"},
    {"hourglass_flowing_sand", "\U000023F3"},
    {"stopwatch", "\U000023F1\U0000FE0F"},
    {"alarm_clock", "\U000023F0"},
    {"bug", "\U0001F41B"},
    {"bee", "\U0001F41D"},
    {"turtle", "\U0001F422"},
    {"snail", "\U0001F40C"},
    {"crab", "\U0001F980"},
    {"octopus", "\U0001F419"},
    {"dog", "\U0001F436"},
    {"cat", "\U0001F431"},
    {"unicorn_face", "\U0001F984"},
    {"owl", "\U0001F989"},
    {"red_circle", "\U0001F534"},
    {"large_blue_circle", "\U0001F535"},
    {"large_green_circle", "\U0001F7E2"},
    {"large_yellow_circle", "\U0001F7E1"},
    {"large_orange_circle", "\U0001F7E0"},
    {"white_circle", "\U000026AA"},
    {"black_circle", "\U000026AB"},
    {"question", "\U00002753"},
    {"grey_question", "\U00002754"},
    {"exclamation", "\U00002757"},
    {"heavy_exclamation_mark", "\U00002757"},
    {"bangbang", "\U0000203C\U0000FE0F"},
    {"heavy_plus_sign", "\U00002795"},
    {"heavy_minus_sign", "\U00002796"},
    {"arrow_right", "\U000027A1\U0000FE0F"},
    {"arrow_left", "\U00002B05\U0000FE0F"},
    {"arrow_up", "\U00002B06\U0000FE0F"},
    {"arrow_down", "\U00002B07\U0000FE0F"},
    {"arrow_forward", "\U000025B6\U0000FE0F"},
    {"arrows_counterclockwise", "\U0001F504"},
    {"repeat", "\U0001F501"},
    {"leftwards_arrow_with_hook", "\U000021A9\U0000FE0F"},
    {"recycle", "\U0000267B\U0000FE0F"},
    {"ok", "\U0001F197"},
    {"new", "\U0001F195"},
    {"cool", "\U0001F192"},
    {"one", "\U00000031\U0000FE0F\U000020E3"},
    {"two", "\U00000032\U0000FE0F\U000020E3"},
    {"three", "\U00000033\U0000FE0F\U000020E3"},
    {"four", "\U00000034\U0000FE0F\U000020E3"},
    {"five", "\U00000035\U0000FE0F\U000020E3"},
};

// The flags follow the member order of SlackInline: bold, italic, strike. They are positional, so
// a struck run must spell out the two before it, as in textRun("gone", false, false, true).
SlackInline textRun(std::string text, bool bold = false, bool italic = false, bool strike = false) {
  return SlackInline{std::move(text), SlackInline::Kind::text(), bold, italic, strike};
}
SlackInline linkRun(std::string label, std::string url, bool bold = false) {
  return SlackInline{std::move(label), SlackInline::Kind::link(std::move(url)), bold, false, false};
}
// The label carries its leading sign and the id does not: "@Ann" goes with "U1", "#general" with
// "C1".
SlackInline mentionRun(std::string label, std::string id) {
  return SlackInline{std::move(label), SlackInline::Kind::mention(std::move(id)), false, false, false};
}
// Code runs are expected without any style, since markup characters between backticks stay literal
// text.
SlackInline codeRun(std::string text) { return SlackInline{std::move(text), SlackInline::Kind::code(), false, false, false}; }

// Makes the text shown when a comparison fails. A run is written as its tag number, a colon, then
// text, payload and style letters parted by bars, so a bold italic "both" with no payload ends in
// "both||bi]". Neighbouring brackets show where one run stops and the next begins, which tells a
// missed merge from wrong text.
std::string describe(const std::vector<SlackInline>& runs) {
  std::string out;
  for (const auto& r : runs) {
    out += "[" + std::to_string(static_cast<int>(r.kind.tag)) + ":" + r.text + "|" + r.kind.payload + "|" +
           (r.bold ? "b" : "") + (r.italic ? "i" : "") + (r.strike ? "s" : "") + "]";
  }
  return out;
}

}  // namespace

// The two size checks and the lookups work together: with equal sizes and distinct names here,
// finding every listed name leaves no room for an extra one in the table. A name repeated in the
// array would open such a gap. Adding an emoji means changing the table, the array and both
// counts.
TEST(SlackEmoji, TableHoldsEveryPairExactly) {
  const auto& table = SlackMrkdwn::emojiByName();
  EXPECT_EQ(std::size(kEmojiTable), 246u);
  EXPECT_EQ(table.size(), 246u);
  for (const auto& pair : kEmojiTable) {
    auto it = table.find(pair.name);
    // Fatal on purpose of the next line: dereferencing the end iterator is undefined behaviour. A
    // missing name therefore ends this test, and the pairs after it are not looked at.
    ASSERT_NE(it, table.end()) << pair.name;
    EXPECT_EQ(it->second, pair.emoji) << pair.name;
  }
}

// Words split by any run of spaces or newlines are read in pairs, name then value. The long input
// gives a 1, b 2, a 3 and a leftover "trailing": the later "a" replaces the first, and the word
// without a partner is dropped, which leaves two entries.
TEST(SlackEmoji, PackedTableParsing) {
  EXPECT_TRUE(SlackMrkdwn::parseEmojiTable("").empty());
  EXPECT_TRUE(SlackMrkdwn::parseEmojiTable("lonely").empty());
  auto t = SlackMrkdwn::parseEmojiTable("  a 1\n\nb 2 a 3 trailing");
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("a"), "3");
  EXPECT_EQ(t.at("b"), "2");
}

// A name is accepted with or without its outer colons, and a skin tone suffix is ignored. An
// unknown name comes back inside exactly one pair of colons, so "nope" and ":nope:" both give
// ":nope:".
TEST(SlackEmoji, LookupOfOneName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In ":wave::skin-tone-2:" the outer colons and the tone both go, which leaves "wave" for the
  // table. The tone is also lost when the name is unknown: "nope::skin-tone-4" gives ":nope:".
  const Case cases[] = {
      {"rocket", "\U0001F680"},
      {":rocket:", "\U0001F680"},
      {"rocket::skin-tone-3", "\U0001F680"},
      {":wave::skin-tone-2:", "\U0001F44B"},
      {"nope", ":nope:"},
      {":nope:", ":nope:"},
      {"nope::skin-tone-4", ":nope:"},
      {"Rocket", ":Rocket:"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackMrkdwn::emoji(c.in), c.out) << c.in;
}

// Here a shortcode needs both colons, and text around it must come through unchanged.
TEST(SlackEmoji, ReplacingInText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Digits make a valid name, so ":100:" is replaced, while the ":30:" inside "10:30:45" is not in
  // the table and the time stays as typed. A space after the opening colon keeps ": rocket:" from
  // being a shortcode. An unknown name keeps its colons but still loses its tone.
  const Case cases[] = {
      {"no colons here", "no colons here"},
      {"hi :wave::skin-tone-3: there", "hi \U0001F44B there"},
      {":unknown_thing::skin-tone-2:", ":unknown_thing:"},
      {":Rocket: and : rocket:", ":Rocket: and : rocket:"},
      {"at 10:30:45", "at 10:30:45"},
      {":100: :+1: :-1:", "\U0001F4AF \U0001F44D \U0001F44E"},
      {":one:", "1\uFE0F\u20E3"},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackMrkdwn::replacingEmoji(c.in), c.out) << c.in;
}

TEST(SlackInlines, RunsOfOneLine) {
  // "U2" and "C2" are left out of the maps, so the cases using them show the fallbacks: the raw id
  // for the user and the label after the bar for the channel.
  SlackNames names;
  names.users["U1"] = "Ann";
  // Stored with its hash, while the expected label is "#general" and not "##general", so the sign
  // must not be added twice.
  names.channels["C1"] = "#general";
  // The bot's id is not in the users map. A mention of it gets a fixed label, which also wins over
  // the one in the markup, so "someone" is not shown.
  names.botID = "UBOT";
  struct Case {
    const char* name;
    std::string in;
    // Adjacent plain text with the same style is expected as one run. The date fallback "Jan 1"
    // and the rocket emoji therefore join the words on both sides instead of standing alone.
    std::vector<SlackInline> out;
  };
  // Style marks count only at word edges: "a*b*c" and "* not bold*" stay as typed. Entities are
  // decoded inside code too, but asterisks there are not read as bold. Only http, https and mailto
  // targets become links in these cases; ftp and javascript leave just their label as plain text,
  // with the address dropped. A bare URL gives back an unmatched closing parenthesis and full stop
  // to the text, but keeps the balanced pair in "a_(b)".
  const Case cases[] = {
      {"bold word", "a *bold* b", {textRun("a "), textRun("bold", true), textRun(" b")}},
      {"asterisks inside a word", "a*b*c", {textRun("a*b*c")}},
      {"asterisk then space", "* not bold*", {textRun("* not bold*")}},
      {"bold and italic nested", "_*both*_", {textRun("both", true, true)}},
      {"strike", "~gone~", {textRun("gone", false, false, true)}},
      {"code keeps asterisks", "`*x* &lt;`", {codeRun("*x* <")}},
      {"link with label", "<https://e.com/a|the site>", {linkRun("the site", "https://e.com/a")}},
      {"link without label", "<https://e.com/a>", {linkRun("https://e.com/a", "https://e.com/a")}},
      {"mailto without label", "<mailto:a@b.c>", {linkRun("a@b.c", "mailto:a@b.c")}},
      {"bot mention shows Drevan", "<@UBOT|someone>", {mentionRun("@Drevan", "UBOT")}},
      {"known user", "<@U1>", {mentionRun("@Ann", "U1")}},
      {"unknown user", "<@U2>", {mentionRun("@U2", "U2")}},
      {"channel with hash name", "<#C1>", {mentionRun("#general", "C1")}},
      {"channel with label", "<#C2|random>", {mentionRun("#random", "C2")}},
      {"here", "<!here>", {mentionRun("@here", "here")}},
      {"channel special", "<!channel>", {mentionRun("@channel", "channel")}},
      {"everyone", "<!everyone>", {mentionRun("@everyone", "everyone")}},
      {"subteam with label", "<!subteam^S1|@team>", {mentionRun("@team", "subteam^S1")}},
      {"date with fallback merges", "on <!date^1^{date}|Jan 1> ok", {textRun("on Jan 1 ok")}},
      {"other scheme is plain text", "<ftp://x/y|files>", {textRun("files")}},
      {"unknown angle text stays", "<not a link>", {textRun("<not a link>")}},
      {"encoded tag is text", "&lt;b&gt;", {textRun("<b>")}},
      {"bare url with trailing punctuation", "see https://e.com/a). next",
       {textRun("see "), linkRun("https://e.com/a", "https://e.com/a"), textRun("). next")}},
      {"bare url with parentheses", "https://e.com/a_(b)",
       {linkRun("https://e.com/a_(b)", "https://e.com/a_(b)")}},
      {"emoji merges with text", "go :rocket: now", {textRun("go \U0001F680 now")}},
      {"bold link", "*<https://e.com|site>*", {linkRun("site", "https://e.com", true)}},
      {"javascript is never a link", "<javascript:alert(1)|x>", {textRun("x")}},
  };
  for (const auto& c : cases) {
    auto runs = SlackMrkdwn::inlines(c.in, names);
    // The case name and the printed runs identify the failing row, as all rows share this one
    // check.
    EXPECT_EQ(runs, c.out) << c.name << ": " << describe(runs);
  }
}

// The lengths are passed explicitly because building a string from a plain literal would stop at
// its first NUL. The literals are split after \0 because a following octal digit would be taken
// into the escape: \07 is one character, not a NUL and a 7.
TEST(SlackInlines, InternalCharactersInInputAreHarmless) {
  // NUL in the input is dropped before any placeholder is made: a stray placeholder sign reads no token, neither
  // one that does not exist nor one that does, and the characters around it stay.
  auto runs = SlackMrkdwn::inlines(std::string("a\0" "7\0" "b", 5), SlackNames());
  EXPECT_EQ(runs, (std::vector<SlackInline>{textRun("a7b")}));
  // Seven bytes: the three of the code span, a space, NUL, 0 and NUL. With the NULs gone, the 0 is
  // left as ordinary text after the code run.
  auto copied = SlackMrkdwn::inlines(std::string("`x` \0" "0\0", 7), SlackNames());
  EXPECT_EQ(copied, (std::vector<SlackInline>{codeRun("x"), textRun(" 0")}));
}

// Links and bare URLs stop at a code span's placeholder: no run ever carries one, and the code run stays.
TEST(SlackInlines, PlaceholdersNeverLeakIntoLinks) {
  // Left empty, as no name is looked up: the only mention here is broken by a code span and stays
  // text.
  SlackNames names;
  struct Case {
    const char* name;
    std::string in;
    std::vector<SlackInline> out;
  };
  // Code spans take precedence over angle links. In the second case the span cuts the link in two,
  // so "<" is left as text, the address is picked up as a bare URL, and "|label>" is text after
  // the code. The label no longer names the link.
  const Case cases[] = {
      {"bare url runs into code", "see https://example.com/`code` now",
       {textRun("see "), linkRun("https://example.com/", "https://example.com/"), codeRun("code"), textRun(" now")}},
      {"angle link around code", "<https://e.com/`x`|label>",
       {textRun("<"), linkRun("https://e.com/", "https://e.com/"), codeRun("x"), textRun("|label>")}},
      {"code inside a mention", "<@U1`x`>", {textRun("<@U1"), codeRun("x"), textRun(">")}},
  };
  for (const auto& c : cases) {
    auto runs = SlackMrkdwn::inlines(c.in, names);
    EXPECT_EQ(runs, c.out) << c.name << ": " << describe(runs);
    // Looks at the payload as well as the text, because a placeholder swallowed by a URL would sit
    // in both. These checks still run after a failed comparison and then tell a leaked NUL from
    // another difference.
    for (const auto& run : runs) {
      EXPECT_EQ(run.text.find('\0'), std::string::npos) << c.name;
      EXPECT_EQ(run.kind.payload.find('\0'), std::string::npos) << c.name;
    }
  }
}

// Trimming works from the end and repeats until a character has to stay. A closing parenthesis
// goes only when it has no opening partner in the URL.
TEST(SlackInlines, TrimmingTrailingPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In "a)." the full stop goes first, which exposes the unmatched parenthesis, and that goes too.
  // "(a)" is balanced and stays whole. Input made only of punctuation shrinks to an empty string,
  // so a caller has to cope with nothing being left.
  const Case cases[] = {
      {"https://e.com/a.,;:!?'*_~\"", "https://e.com/a"},
      {"https://e.com/a)", "https://e.com/a"},
      {"https://e.com/(a)", "https://e.com/(a)"},
      {"https://e.com/a).", "https://e.com/a"},
      {"...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackMrkdwn::trimmingTrailingURLPunctuation(c.in), c.out) << c.in;
}

TEST(SlackInlines, DecodeEntitiesOnePass) {
  // Decoded output is not read again: "&amp;lt;" becomes "&lt;" and stops there. A second pass
  // would turn it into "<" and change what the sender typed. "&quot;" is not among the decoded
  // entities and passes through.
  EXPECT_EQ(SlackMrkdwn::decodeEntities("&amp;lt; &lt;&gt; &quot;"), "&lt; <> &quot;");
  EXPECT_EQ(SlackMrkdwn::decodeEntities("plain"), "plain");
}

// Text is split into code, quote and text blocks in source order. Blocks are compared whole,
// including their runs.
TEST(SlackBlocks, FencesQuotesAndParagraphs) {
  SlackNames names;
  using B = SlackMrkdwnBlock;
  struct Case {
    const char* name;
    std::string in;
    std::vector<B> out;
  };
  // The newlines next to a fence or a quote belong to the boundary and appear in no block. A fence
  // without its closing marks stays text. ">" and "&gt;" both start a quote, with or without a
  // space, and neighbouring quote lines share one block. ">>>" takes everything to the end, so the
  // later "> four" keeps its sign. Empty input gives no block at all, whereas "``````" gives one
  // code block with empty content. The last literal is split so that the hex escape does not take
  // in the letter b.
  const Case cases[] = {
      {"only a fence", "```\nline1\nline2\n```", {B::makeCode("line1\nline2")}},
      {"empty fence", "``````", {B::makeCode("")}},
      {"unclosed fence", "a ```b", {B::makeText({textRun("a ```b")})}},
      {"text fence text", "before\n```\ncode &lt;\n```\nafter",
       {B::makeText({textRun("before")}), B::makeCode("code <"), B::makeText({textRun("after")})}},
      {"entity quote line", "&gt; quoted", {B::makeQuote({textRun("quoted")})}},
      {"quote between lines", "one\n> two\nthree",
       {B::makeText({textRun("one")}), B::makeQuote({textRun("two")}), B::makeText({textRun("three")})}},
      {"multi-line quote", "one\n>>> two\nthree\n> four",
       {B::makeText({textRun("one")}), B::makeQuote({textRun("two\nthree\n> four")})}},
      {"blank line stays in the paragraph", "one\n\ntwo", {B::makeText({textRun("one\n\ntwo")})}},
      {"bold at end of line", "say *this*\nnext",
       {B::makeText({textRun("say "), textRun("this", true), textRun("\nnext")})}},
      {"consecutive quote lines", "> a\n>b", {B::makeQuote({textRun("a\nb")})}},
      {"empty text", "", {}},
      {"markers removed first", "a\xEE\x80\x81" "b", {B::makeText({textRun("ab")})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SlackMrkdwn::blocks(c.in, names), c.out) << c.name;
  }
}

// Lines are joined by a newline that carries no style, even between two bold lines.
TEST(SlackBlocks, JoinLinesStartingWithStyledRun) {
  // The newline cannot merge with either bold neighbour, so it stands as a run of its own and
  // three runs come out.
  auto joined = SlackMrkdwn::joinLines({{textRun("a", true)}, {textRun("b", true)}});
  EXPECT_EQ(joined, (std::vector<SlackInline>{textRun("a", true), textRun("\n"), textRun("b", true)}));
  // An empty first line still counts as a line: it adds its newline, which then merges with the
  // plain "x" after it.
  auto leading = SlackMrkdwn::joinLines({{}, {textRun("x")}});
  EXPECT_EQ(leading, (std::vector<SlackInline>{textRun("\nx")}));
}

// Flattens a whole message: styles, fences and link targets vanish, while labels, names and emoji
// stay.
TEST(SlackPlainText, OneLine) {
  SlackNames names;
  names.users["U1"] = "Ann";
  struct Case {
    const char* in;
    const char* out;
  };
  // Each stretch of spaces and newlines becomes one space, and none is left at the ends: "line
  // one\n\nline   two\n" gives "line one line two". Angle text that is no known markup keeps its
  // brackets, and so does the decoded "<tag>".
  const Case cases[] = {
      {"hey <@U1> :rocket: *bold* `code`", "hey @Ann \U0001F680 bold code"},
      {"line one\n\nline   two\n", "line one line two"},
      {"<https://e.com|label>", "label"},
      {"<not a link>", "<not a link>"},
      {"```\nx\n```", "x"},
      {"  &lt;tag&gt; https://e.com/x  ", "<tag> https://e.com/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SlackMrkdwn::plainText(c.in, names), c.out) << c.in;
}

// Values that compare equal must hash equally, or lookups in hashed containers would miss them.
// Both sides are parsed separately, so the hash has to depend on content and not on where it is
// stored.
TEST(SlackMrkdwnValues, EqualRunsAndBlocksHashEqually) {
  const auto a = SlackMrkdwn::blocks("*hi* <https://e.com|x>\n```\ncode\n```", SlackNames());
  const auto b = SlackMrkdwn::blocks("*hi* <https://e.com|x>\n```\ncode\n```", SlackNames());
  // Fatal, because the loop below uses the size of a to index b; unequal lengths could read past
  // the end.
  ASSERT_EQ(a, b);
  ASSERT_EQ(a.size(), 2u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(std::hash<SlackMrkdwnBlock>{}(a[i]), std::hash<SlackMrkdwnBlock>{}(b[i]));
  EXPECT_EQ(std::hash<SlackInline>{}(textRun("x", true)), std::hash<SlackInline>{}(textRun("x", true)));
  // Unequal values are checked with the operator and not by hash, since different values may share
  // a hash.
  EXPECT_NE(textRun("x", true), textRun("x"));
  // The same runs in a text block and in a quote block differ, so the block kind takes part in
  // equality.
  EXPECT_NE(SlackMrkdwnBlock::makeText({textRun("x")}), SlackMrkdwnBlock::makeQuote({textRun("x")}));
}
