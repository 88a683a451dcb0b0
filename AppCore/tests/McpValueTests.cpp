/*
 * Checks the JSON value type, text checks, resource and page building, downloads, theme and
 * pending context notes behind MCP apps. Many tests run a table of cases through one call and
 * print the input on failure, so a new rule often needs just a new row. Input text is parsed
 * through json(), and text with unusual code points is built through u8(), which keeps the exact
 * scalars visible in the rows. The context store tests are different: each is one long sequence in
 * which every step depends on the state the earlier ones left. No fixture is shared, but the
 * download test changes Qt's process-wide default locale and sets it again before it ends.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>

#include <QtCore/QLocale>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "AppCore/Mcp/McpAppContextStore.h"
#include "AppCore/Mcp/McpAppDownload.h"
#include "AppCore/Mcp/McpAppResource.h"
#include "AppCore/Mcp/McpAppText.h"
#include "AppCore/Mcp/McpAppTheme.h"
#include "AppCore/Mcp/McpJSON.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

using namespace orvek;

namespace orvek {
namespace {

// A literal that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default value, which is JSON null. Checks that follow such a failure may therefore fail
// too.
McpJSON json(std::string_view text) {
  auto v = McpJSON::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(McpJSON());
}

// Cases are written as UTF-32 so that each escape is one code point; the code under test takes
// UTF-8.
std::string u8(std::u32string_view scalars) { return platform::scalarsToUtf8(scalars); }

// ---- JSON value ----

TEST(McpJSON, WritesCompactSortedTextWithIntegersAndUnescapedSlashes) {
  struct Case {
    McpJSON value;
    std::string text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two large integers sit on either side of a limit: 2^53 - 1 is written as a plain integer,
  // 2^53 in exponent form. A NaN or infinity at any depth turns the whole text into null, not just
  // its own member, and negative zero loses its sign. The value maker keeps the last of two equal
  // keys, hence 2 for "k".
  const Case cases[] = {
      {McpJSON(3), "3"},
      {McpJSON(2.5), "2.5"},
      {McpJSON(-0.0), "0"},
      {McpJSON(9007199254740991.0), "9007199254740991"},
      {McpJSON(9007199254740992.0), "9007199254740992e0"},
      {McpJSON(1e300), "1e+300"},
      {McpJSON::object({{"b", 1}, {"a", McpJSON::object({{"z", true}, {"y", nullptr}})}}),
       R"({"a":{"y":null,"z":true},"b":1})"},
      {McpJSON("a/b\"\n\x01"), R"("a/b\"\n\u0001")"},
      {McpJSON::array({1, "x", McpJSON::array({nan})}), "null"},
      {McpJSON::object({{"k", std::numeric_limits<double>::infinity()}}), "null"},
      {McpJSON::object({{"k", 1}, {"k", 2}}), R"({"k":2})"},
  };
  for (const auto& c : cases) {
    const std::string text = c.value.jsonText();
    // This expected text is a marker and is never compared. It picks the row whose exact spelling
    // is left open.
    if (c.text == "9007199254740992e0") {
      // Any floating-point form that reads back to 2^53, never a plain integer.
      EXPECT_NE(text.find('e'), std::string::npos) << text;
      EXPECT_EQ(std::stod(text), 9007199254740992.0);
    } else {
      // An exact comparison, so added blanks, an escaped slash or another member order would fail
      // here.
      EXPECT_EQ(text, c.text);
    }
  }
}

// The escaping that scans many bytes at a time agrees with escaping byte by byte wherever a quote, backslash,
// control character or non-ASCII byte falls, and text that is not UTF-8 is written repaired.
TEST(McpJSON, EscapesLikeByteByByteAtEveryPosition) {
  // The slow but plain model of the writer. It repairs the text as a whole first and escapes
  // afterwards, because a repair can only be judged on complete sequences, not on single bytes.
  auto reference = [](const std::string& raw) {
    const std::string text = platform::isValidUtf8(raw) ? raw : platform::repairedUtf8(raw);
    std::string out = "\"";
    for (const char ch : text) {
      // Where char is signed, a byte such as 0xC3 is negative and would pass the "below 0x20"
      // test, so UTF-8 text would come out as control escapes.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += std::string("\\u00") + hex[c >> 4] + hex[c & 0xf];
          } else {
            out.push_back(ch);
          }
      }
    }
    return out + "\"";
  };
  // The zero byte needs the counted constructor, since a "\0" literal would be read as an empty
  // string. The byte 0xff never occurs in UTF-8 and so forces the repair path, while the slash
  // must come through untouched.
  const std::vector<std::string> inserts{"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\u00e9", "\xff", "/"};
  for (const std::string& insert : inserts) {
    // Lengths 0 to 40 with the insert at every position give 861 texts for each insert. They put
    // the special byte at the start, middle and end of a block of 8, 16 or 32 bytes, and in the
    // shorter tail after one.
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, insert);
        EXPECT_EQ(McpJSON(text).jsonText(), reference(text)) << length << " " << at;
      }
    }
  }
}

// Members stay sorted and unique whichever way an object is made; of a key given twice, a list keeps the first
// pair, the value maker and the parser the last.
TEST(McpJSON, ObjectMembersAreSortedAndUnique) {
  McpJSON::Object listed{{"b", 1}, {"a", 2}, {"b", 3}};
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.begin()->first, "a");
  EXPECT_EQ(listed.at("b"), McpJSON(1));
  EXPECT_EQ(McpJSON::object({{"b", 1}, {"a", 2}, {"b", 3}}).jsonText(), R"({"a":2,"b":3})");
  EXPECT_EQ(json(R"({"z":1,"y":2,"z":3})").jsonText(), R"({"y":2,"z":3})");

  McpJSON::Object built;
  // "c" comes twice, and the keys arrive unsorted, so this covers both ordering and the ignored
  // repeat.
  for (const char* key : {"m", "c", "x", "a", "c"}) built.emplace(key, McpJSON(key));
  EXPECT_EQ(McpJSON(built).jsonText(), R"({"a":"a","c":"c","m":"m","x":"x"})");
  EXPECT_FALSE(built.emplace("c", McpJSON(9)).second) << "emplace keeps a member that is there";
  // The second of the returned pair tells whether a member was added: true for the new "b", false
  // on the next line, where 7 is replaced by 8.
  EXPECT_TRUE(built.insert_or_assign("b", McpJSON(7)).second);
  EXPECT_FALSE(built.insert_or_assign("b", McpJSON(8)).second);
  built["d"] = McpJSON(true);
  EXPECT_EQ(built.erase("m"), 1u);
  EXPECT_EQ(built.erase("nope"), 0u);
  // The sum of the steps above: "m" is erased, "b" holds its second value, "d" came in through the
  // index operator, and "c" still has its first value because the emplace of 9 was refused.
  EXPECT_EQ(McpJSON(built).jsonText(), R"({"a":"a","b":8,"c":"c","d":true,"x":"x"})");
  EXPECT_TRUE(built.contains("x"));
  EXPECT_EQ(built.find("q"), built.end());
  // Text with the members in reverse order gives an equal value, since parsing sorts them too.
  EXPECT_EQ(McpJSON(built), json(R"({"x":"x","d":true,"c":"c","b":8,"a":"a"})"));
}

TEST(McpJSON, ParsesEachCaseAndRefusesWhatIsNotJSON) {
  EXPECT_EQ(json("true").kind(), McpJSON::Kind::boolean);
  EXPECT_EQ(json("1").kind(), McpJSON::Kind::number);
  EXPECT_EQ(json("\"1\"").kind(), McpJSON::Kind::string);
  EXPECT_EQ(json("null").kind(), McpJSON::Kind::null);
  const auto array = json(R"([1,"a"])");
  ASSERT_TRUE(array.arrayValue());
  EXPECT_EQ(*array.arrayValue(), (McpJSON::Array{1, "a"}));
  // The last text is a quoted 0xff byte. The parser refuses text that is not UTF-8, whereas the
  // writer repairs it.
  for (const char* bad : {"", "{", "[1,]", "nul", "\"\xff\""}) EXPECT_FALSE(McpJSON::parse(bad)) << bad;
  // The brackets balance, so the depth of 600 is the only reason to refuse this text.
  EXPECT_FALSE(McpJSON::parse(std::string(600, '[') + std::string(600, ']'))) << "nesting is bounded";
  // Looking up a key gives a null pointer both when the value is not an object and when the key is
  // absent, so a caller has to check before following it.
  EXPECT_EQ(json("[1]")["a"], nullptr);
  EXPECT_EQ(json("{}")["a"], nullptr);
  EXPECT_EQ(json("7").stringValue(), nullptr);
  // A number beyond what a 64-bit float holds does not decode (rather than becoming a value written as "null").
  for (const char* outOfRange : {"1e400", "-1e400", R"({"a":[1,2e999]})"}) {
    EXPECT_FALSE(McpJSON::parse(outOfRange)) << outOfRange;
  }
  // Close to the top of the range of a double, yet still inside it, so it must not be caught by
  // the check above.
  EXPECT_EQ(json("1e308").jsonText(), "1e+308");
}

// A number is read as the double nearest its text, so what an app sent comes back to it unchanged: these texts
// are ones a parse without correct rounding reads one unit in the last place off.
TEST(McpJSON, NumbersReadAsTheNearestDoubleAndWriteBackToTheSameValue) {
  // The last text is 2^64 + 1, which fits no 64-bit integer; the nearest double is 2^64. Others
  // lie beyond 2^53, where not every integer has a double of its own.
  for (const char* text : {"1.3927926388013963e-143", "1.8088101387491814e-140", "5.409760742964738e+124",
                           "6.689921856898562e-217", "-2.128409656321987e-239", "0.1", "123456.789e3", "129114954995454995",
                           "2.184467440737095516155", "18446744073709551617"}) {
    double nearest = 0;
    // from_chars serves as the yardstick because the standard has it return the closest double and
    // ignore the locale.
    std::from_chars(text, text + std::strlen(text), nearest);
    const auto read = json(text).numberValue();
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, nearest) << text;
    // The way back: the written text must hold enough digits to give the same double again.
    EXPECT_EQ(json(McpJSON(nearest).jsonText()).numberValue(), nearest) << text;
  }
}

// Values that compare equal must hash alike, or a hash set would look for them in the wrong
// bucket. The pairs checked for both are those that are equal without being the same: 1 and 1.0,
// the two zeros, composed and decomposed é, and objects with their members in another order.
TEST(McpJSON, EqualityAndHashAgree) {
  const std::u32string composed = U"\u00e9";
  const std::u32string decomposed = U"e\u0301";
  EXPECT_EQ(McpJSON(1), McpJSON(1.0));
  EXPECT_EQ(McpJSON(1).hash(), McpJSON(1.0).hash());
  EXPECT_EQ(McpJSON(0.0), McpJSON(-0.0));
  EXPECT_EQ(McpJSON(0.0).hash(), McpJSON(-0.0).hash());
  EXPECT_NE(McpJSON(1), McpJSON("1"));
  // NaN differs even from itself, as with plain doubles.
  EXPECT_NE(McpJSON(std::numeric_limits<double>::quiet_NaN()), McpJSON(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(McpJSON(u8(composed)), McpJSON(u8(decomposed)));
  EXPECT_EQ(McpJSON(u8(composed)).hash(), McpJSON(u8(decomposed)).hash());
  EXPECT_EQ(json(R"({"a":1,"b":[true]})"), json(R"({"b":[true],"a":1.0})"));
  EXPECT_EQ(json(R"({"a":1,"b":[true]})").hash(), json(R"({"b":[true],"a":1.0})").hash());
  // The number 1 and the string "1" are separate entries, while 1.0 finds the entry made from the
  // integer 1.
  std::unordered_set<McpJSON, McpJSONHash> ids{McpJSON(1), McpJSON("1")};
  EXPECT_EQ(ids.count(McpJSON(1.0)), 1u);
  EXPECT_EQ(ids.size(), 2u);
}

TEST(McpJSON, DecodesInsideRecords) {
  // The csp member is kept as a free JSON value, including the null nested inside it, rather than
  // being matched to fixed fields.
  const auto v = platform::decodeJson<McpAppResource>(R"({"html":"h","policy":"p","csp":{"a":[1,{"b":null}]}})");
  EXPECT_EQ(v.csp, json(R"({"a":[1,{"b":null}]})"));
}

// ---- Text checks ----

TEST(McpAppText, TrimsBlankScalarsAndSpotsCommands) {
  // A byte order mark and an ideographic space count as blank at the ends. The zero-width space in
  // the next check does not, so it stays in the text.
  EXPECT_EQ(McpAppText::trimmed(u8(U"\uFEFF  hi\u3000\n")), "hi");
  EXPECT_EQ(McpAppText::trimmed(u8(U"\u200Bhi")), u8(U"\u200Bhi"));
  EXPECT_EQ(McpAppText::trimmed(" \t "), "");
  struct Case {
    std::string text;
    bool command;
  };
  // Blanks before the first character are skipped, then "/" or "!" makes a command. In the last
  // row the zero-width space is not blank, so it is the first character and the slash behind it
  // does not count.
  const Case cases[] = {{"  /help", true}, {"!ls", true}, {"", false}, {"   ", false},
                        {"a/b", false},    {u8(U"\u200B/help"), false}};
  for (const auto& c : cases) EXPECT_EQ(isCommandText(c.text), c.command) << c.text;
}

TEST(McpAppText, TextOfToolContent) {
  const McpJSON content = json(R"([{"type":"text","text":" a "},{"type":"image"},{"type":"text","text":"b"}])");
  // Text blocks are joined with a newline and the image block is passed over. The trim applies to
  // the joined text: the space before "a" goes, but the one after it stays, as it is now inside.
  EXPECT_EQ(McpAppText::text(&content, nullptr), "a \nb");
  const McpJSON structured = json(R"({"b":1,"a":"x/y"})");
  EXPECT_EQ(McpAppText::text(&content, &structured), "a \nb\n{\"a\":\"x/y\",\"b\":1}");
  // A single block that is not wrapped in an array contributes nothing, so only the structured
  // value is left below.
  const McpJSON object = json(R"({"type":"text","text":"b"})");
  EXPECT_EQ(McpAppText::text(&object, nullptr), "");
  EXPECT_EQ(McpAppText::text(&object, &structured), "{\"a\":\"x/y\",\"b\":1}");
  // A pointer to a JSON null differs from a null pointer: the first is written as "null", the
  // second adds nothing.
  const McpJSON null;
  EXPECT_EQ(McpAppText::text(nullptr, &null), "null");
}

TEST(McpAppText, HiddenCharacters) {
  // The tag characters follow a black flag emoji to name a region, and U+E007F ends the sequence.
  // "gbeng" is accepted below as a real flag and "usca" is not, so its tags count as hidden text.
  const std::u32string tagsEngland = McpAppText::tagSequence("gbeng") + U'\U000E007F';
  const std::u32string tagsCalifornia = McpAppText::tagSequence("usca") + U'\U000E007F';
  // A Persian word with a zero-width non-joiner (U+200C) between two letters, where normal
  // spelling uses it.
  const std::u32string persian = U"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";
  struct Case {
    std::u32string text;
    bool hidden;
  };
  // Most invisible code points here are judged by their neighbours. A joiner is fine between emoji
  // but not alone, and a non-joiner is fine between Arabic letters but not between "a" and "b". Up
  // to four vowel marks may stand between the letter and the non-joiner; the row with five is
  // flagged. One right-to-left mark before a Hebrew letter passes, two at the end do not.
  const Case cases[] = {
      {U"Hello", false},
      {U"a\nb\tc\r\n", false},
      {U"\U0001F468\u200D\U0001F469\u200D\U0001F467", false},
      {U"\u2764\uFE0F", false},
      {U"1\uFE0F\u20E3", false},
      {U"\U0001F3F4" + tagsEngland, false},
      {U"\U0001F44D\U0001F3FD\u200D\U0001F525", false},
      {persian, false},
      {U"\u0645\u064E\u064E\u064E\u064E\u200C\u062E", false},
      {U"\u0645\u064E\u064E\u064E\u064E\u064E\u200C\u062E", true},
      {U"\u05E9\u05DC\u05D5\u05DD \u200F\u05E2\u05D5\u05DC\u05DD", false},
      {U"\u05E9\u05DC\u05D5\u05DD\u200F\u200F", true},
      {U"abc\u200E", true},
      {U"a\u200Bb", true},
      {U"soft\u00ADhyphen", true},
      {U"\uE000", true},
      {U"\u2800", true},
      {U"\u200D", true},
      {U"\uFE0F", true},
      {U"\U0001F3F4" + tagsCalifornia, true},
      {U"a\u200Cb", true},
      {U"x\u0007", true},
      {U"\u202Eevil", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(McpAppText::hasHiddenCharacters(u8(c.text)), c.hidden) << u8(c.text);
  }
}

// ---- Resource, page and downloads ----

TEST(McpAppResource, DecodesTheAgentsObject) {
  // A null csp and an absent permissions member both end up as an empty object, a null
  // prefersBorder stays unset, and the unknown "extra" is ignored.
  const auto r = McpAppResource::decode(
      R"({"uri":"ui://x","html":"<p>","csp":null,"policy":"default-src 'none'","prefersBorder":null,"extra":1})");
  EXPECT_EQ(r.uri, "ui://x");
  EXPECT_EQ(r.csp, McpJSON(McpJSON::Object{}));
  EXPECT_EQ(r.permissions, McpJSON(McpJSON::Object{}));
  EXPECT_FALSE(r.prefersBorder);
  // An explicit false is kept apart from "not given". Empty html and policy strings are accepted,
  // and uri may be left out.
  EXPECT_EQ(McpAppResource::decode(R"({"html":"","policy":"","prefersBorder":false})").prefersBorder, false);
  // The first two lack policy or html, which are both required; the others have a member of the
  // wrong type.
  for (const char* bad : {R"({"html":"h"})", R"({"policy":"p"})", R"({"html":1,"policy":"p"})",
                          R"({"html":"h","policy":"p","uri":3})", R"({"html":"h","policy":"p","prefersBorder":"y"})"}) {
    EXPECT_THROW(McpAppResource::decode(bad), platform::JsonError) << bad;
  }
  struct Case {
    const char* permissions;
    bool allows;
  };
  // What counts is that the key is present with a value other than null, so even false allows
  // writing. An array that merely contains the name does not.
  for (const Case& c : {Case{R"({"clipboardWrite":false})", true}, Case{R"({"clipboardWrite":{}})", true},
                        Case{R"({"clipboardWrite":null})", false}, Case{R"(["clipboardWrite"])", false}}) {
    McpAppResource res;
    res.permissions = json(c.permissions);
    EXPECT_EQ(res.allowsClipboardWrite(), c.allows) << c.permissions;
  }
}

TEST(McpAppPage, PolicyGoesAfterALeadingDoctypeElseFirst) {
  const std::string m = "<M>";
  struct Case {
    std::string html;
    std::string page;
  };
  // A policy in a meta tag does not govern what stands before it, so only a plain html doctype may
  // precede it; browsers need that doctype first to stay out of quirks mode. Blanks and letter
  // case are tolerated and kept as they were. A doctype with no blank before "html", with a public
  // identifier or without its closing bracket is not recognised, and the policy then goes first.
  const Case cases[] = {
      {"  <!DOCTYPE html>\n<p>", "  <!DOCTYPE html><M>\n<p>"},
      {"<!doctype   HTML  ><p>", "<!doctype   HTML  ><M><p>"},
      {"\r\n<!doctype html>x", "\r\n<!doctype html><M>x"},
      {"<!doctypehtml>x", "<M><!doctypehtml>x"},
      {"<!DOCTYPE html PUBLIC \"-//W3C\">x", "<M><!DOCTYPE html PUBLIC \"-//W3C\">x"},
      {"<!DOCTYPE html", "<M><!DOCTYPE html"},
      {"<p>hi", "<M><p>hi"},
      {"", "<M>"},
  };
  for (const auto& c : cases) EXPECT_EQ(McpAppPage::inject(m, c.html), c.page) << c.html;
  // Ampersands and double quotes are escaped for the attribute. An "&amp;" already in the policy
  // is escaped again, so the browser decodes it back to exactly the given text; single quotes can
  // stay.
  EXPECT_EQ(McpAppPage::document("<p>", "img-src https://a?x=1&y=\"2\" &amp; 'self'"),
            "<meta http-equiv=\"Content-Security-Policy\" content=\"img-src https://a?x=1&amp;y=&quot;2&quot; "
            "&amp;amp; 'self'\"><p>");
  EXPECT_EQ(McpAppPage::document("", ""), "<meta http-equiv=\"Content-Security-Policy\" content=\"\">");
}

TEST(McpAppDownload, ReadsLinksAndFilesFromContentBlocks) {
  // Ten blocks go in and four come out. Dropped are the ftp link, the relative link, the blob that
  // is not base64, the resource without a uri, the image and the bare number. The scheme is
  // matched without regard to case, and a resource with neither text nor blob still gives an empty
  // file.
  const auto items = McpAppDownload::downloads(json(R"([
    {"type":"resource_link","uri":"HTTPS://example.com/r.pdf","name":"ignored"},
    {"type":"resource_link","uri":"ftp://example.com/r.pdf"},
    {"type":"resource_link","uri":"report.pdf"},
    {"type":"resource","resource":{"uri":"file:///a/b/report%20v2.pdf","blob":"aGk="}},
    {"type":"resource","resource":{"uri":"ui://x/a%2Fb","text":"héllo","mimeType":"text/plain"}},
    {"type":"resource","resource":{"uri":"ui://x/dir/"}},
    {"type":"resource","resource":{"uri":"bad%zz","blob":"not base64!"}},
    {"type":"resource","resource":{"blob":"aGk="}},
    {"type":"image"},
    7
  ])"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, McpAppDownload::Kind::link);
  EXPECT_EQ(items[0].url.host(), "example.com");
  EXPECT_EQ(items[1], McpAppDownload::file("report v2.pdf", "application/octet-stream", "hi"));
  EXPECT_EQ(items[2], McpAppDownload::file("a-b", "text/plain", QByteArray::fromStdString("héllo")));
  EXPECT_EQ(items[3], McpAppDownload::file("download", "application/octet-stream", {}));
  EXPECT_TRUE(McpAppDownload::downloads(json(R"({"type":"resource_link"})")).empty());

  struct Name {
    const char* uri;
    const char* name;
  };
  // The name is the last path segment, percent-decoded, with a decoded slash turned into "-" so
  // that it cannot split the name. An empty segment, a broken escape such as %zz or %2, and bytes
  // that are not UTF-8 (%FF) fall back to "download".
  for (const Name& n : {Name{"file:///a/b/report%20v2.pdf", "report v2.pdf"}, Name{"ui://x/a%2Fb", "a-b"},
                        Name{"ui://x/dir/", "download"}, Name{"bad%zz", "download"}, Name{"x%2", "download"},
                        Name{"plain", "plain"}, Name{"x/%FF", "download"}}) {
    EXPECT_EQ(McpAppDownload::fileName(n.uri), n.name) << n.uri;
  }
  // The size is grouped by the default locale, so it is fixed here to get "1,234" on every
  // machine.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(McpAppDownload::file("report.pdf", "x", QByteArray(1234, 'a')).summary(), "report.pdf (1,234 B)");
  EXPECT_EQ(items[0].summary(), "https://example.com/r.pdf");
  QLocale::setDefault(QLocale::system());
}

// ---- Theme ----

TEST(McpAppTheme, SeventySixVariablesInBothAppearances) {
  const auto light = McpAppTheme::variables(false);
  const auto dark = McpAppTheme::variables(true);
  ASSERT_EQ(light.size(), 76u);
  ASSERT_EQ(dark.size(), 76u);
  // Counts the variables that change with the appearance: 35 of 76, so the other 41 must be the
  // same in both.
  int differing = 0;
  for (const auto& [name, value] : light) {
    // Stops the test before at() could throw on a name that the dark set lacks.
    ASSERT_TRUE(dark.count(name)) << name;
    if (dark.at(name) != value) {
      ++differing;
      // Searching backwards from position 0 can only match at the start, so this is a "starts
      // with" test: nothing but colours may differ.
      EXPECT_EQ(name.rfind("--color-", 0), 0u) << name;
    }
  }
  EXPECT_EQ(differing, 35);
  // These names are tied to one another: inverse colours swap the text and background roles, and
  // they must do so in both appearances.
  for (const auto* v : {&light, &dark}) {
    EXPECT_EQ(v->at("--color-text-inverse"), v->at("--color-background-primary"));
    EXPECT_EQ(v->at("--color-background-inverse"), v->at("--color-text-primary"));
    EXPECT_EQ(v->at("--color-border-inverse"), v->at("--color-text-primary"));
    EXPECT_EQ(v->at("--color-background-ghost"), "transparent");
    EXPECT_EQ(v->at("--color-ring-danger"), v->at("--color-text-danger"));
  }
  EXPECT_EQ(light.at("--font-text-md-size"), "1rem");
  EXPECT_EQ(light.at("--font-heading-xl-line-height"), "2rem");
  EXPECT_EQ(light.at("--font-text-sm-size"), "0.875rem");
  EXPECT_EQ(light.at("--font-heading-2xl-size"), "1.875rem");
  EXPECT_EQ(dark.at("--color-text-warning"), "#ffb340");
  EXPECT_EQ(light.at("--color-border-primary"), "rgba(60, 60, 67, 0.29)");

  for (bool isDark : {false, true}) {
    const McpJSON ctx = McpAppTheme::context(isDark);
    ASSERT_TRUE(ctx["theme"]);
    EXPECT_EQ(*ctx["theme"], McpJSON(isDark ? "dark" : "light"));
    ASSERT_TRUE(ctx["styles"]);
    const McpJSON* vars = (*ctx["styles"])["variables"];
    // Has to hold before the pointer is followed in the checks below.
    ASSERT_TRUE(vars && vars->objectValue());
    EXPECT_EQ(vars->objectValue()->size(), 76u);
    for (const auto& [name, value] : *vars->objectValue()) EXPECT_TRUE(value.isString()) << name;
    // Weights are passed on as strings, not numbers, like all the other variables.
    EXPECT_EQ(*(*vars)["--font-weight-normal"], McpJSON("400"));
  }
}

// ---- Context store ----

McpAppContext note(std::string source, std::string text) { return {std::move(source), std::move(text)}; }

TEST(McpAppContextStore, OneNotePerViewInUpdateOrder) {
  McpAppContextStore store;
  // The key joins server address and conversation id, so the same id on two servers gives two
  // separate queues.
  const std::string c = appContextConversationKey("http://vm:8080", "c1");
  EXPECT_EQ(c, "http://vm:8080|c1");
  store.update(c, "A", note("a", "1"));
  store.update(c, "A", note("a", "2"));
  store.update(c, "B", note("b", "1"));
  store.update(c, "C", note("c", "1"));
  store.update(c, "C", std::nullopt);
  // A repeated update replaces the view's note and moves it to the end. A was first, but after
  // this the order is B, then A; C is gone because its note was cleared.
  store.update(c, "A", note("a", "3"));
  store.update("http://other:8080|c1", "A", note("elsewhere", "x"));
  EXPECT_EQ(store.contexts(c), (std::vector{note("b", "1"), note("a", "3")}));
  // Taking returns the notes and empties the conversation's queue in one step, so a second take
  // finds nothing.
  const auto taken = store.take(c);
  EXPECT_EQ(taken.contexts(), (std::vector{note("b", "1"), note("a", "3")}));
  EXPECT_FALSE(store.hasPending(c));
  EXPECT_TRUE(store.take(c).empty());

  store.update(c, "Z", note("z", "1"));
  store.update(c, "Z", std::nullopt);
  EXPECT_FALSE(store.hasPending(c)) << "a cleared last note leaves no entry";
  EXPECT_EQ(store.contexts("http://other:8080|c1"), std::vector{note("elsewhere", "x")});
}

TEST(McpAppContextStore, HeaderPositions) {
  using Set = std::set<std::int64_t>;
  struct Case {
    std::optional<std::string_view> header;
    Set accepted;
  };
  // Items are split at commas, and those that are not whole numbers are skipped without spoiling
  // the rest: "1,x,,2" gives 1 and 2. Spaces around an item are allowed, a newline is not. The
  // largest 64-bit value is kept, a longer one is dropped, and negative positions are passed
  // through here.
  const Case cases[] = {
      {std::nullopt, {}},         {"", {}},       {" 1 , 0 ", {0, 1}}, {"1,x,,2", {1, 2}}, {"+0", {0}},
      {"-3", {-3}},               {"1.0", {}},    {"0x1", {}},         {"\n1", {}},         {"99999999999999999999", {}},
      {"9223372036854775807", {9223372036854775807}},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptedAppContextPositions(c.header), c.accepted) << c.header.value_or("-");
}

TEST(McpAppContextStore, RestoreKeepsWhatTheAgentDidNotTakeUnlessTheViewWroteSince) {
  McpAppContextStore store;
  const std::string c = "u|c";
  store.update(c, "A", note("a", "1"));
  store.update(c, "B", note("b", "1"));
  store.update(c, "C", note("c", "1"));
  // Takes a, b and c at positions 0, 1 and 2; the header names positions in this batch, not in the
  // queue as it is later.
  auto taken = store.take(c);
  store.update(c, "D", note("d", "new"));
  store.restoreUnaccepted(c, taken, "1");  // B accepted
  EXPECT_EQ(store.contexts(c), (std::vector{note("a", "1"), note("c", "1"), note("d", "new")}))
      << "restored notes go out ahead of later ones";

  taken = store.take(c);
  store.update(c, "A", note("a", "2"));   // replaced while in flight
  store.update(c, "C", std::nullopt);      // cleared while in flight
  // The batch was a, c and d, and with no header none of it counts as accepted. Only d returns:
  // the old a would overwrite the newer "2", and c would bring back a note its view has cleared.
  store.restoreUnaccepted(c, taken, std::nullopt);
  EXPECT_EQ(store.contexts(c), (std::vector{note("d", "new"), note("a", "2")}));

  taken = store.take(c);
  store.restoreUnaccepted(c, taken, "5");  // past the end: accepts nothing
  EXPECT_EQ(store.contexts(c).size(), 2u);
  taken = store.take(c);
  // Both positions of the batch are accepted, so nothing is put back.
  store.restoreUnaccepted(c, taken, "0,1");
  EXPECT_FALSE(store.hasPending(c));
}

}  // namespace
}  // namespace orvek
