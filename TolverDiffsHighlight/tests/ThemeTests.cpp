/*
 * Checks the way from theme JSON to the style of a scope path. Decoding gives a raw theme, its
 * settings become rules with a main scope and parent scopes, and matchScopeNames merges the rules
 * that fit a path over the theme's defaults. Much of the setup relies on rule order and on the
 * difference between an absent value, which inherits, and an empty one, which may override. One
 * theme is also queried from several threads at once, because lookups fill a cache inside it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TolverDiffsHighlight/Theme.h"

using namespace TolverDiffsHighlight;

namespace {

// The conversion selects the build overload for JSON text; another one takes a decoded RawTheme.
std::shared_ptr<Theme> themeOf(const std::string& json) { return Theme::build(std::string_view(json)); }

std::optional<std::string> fgOf(const Theme& t, std::vector<std::string> scopes) { return t.matchScopeNames(scopes).foreground; }

}  // namespace

// The top-level fg and bg win, then a setting without scope, then the editor colours, then
// built-in defaults chosen by type. Only the exact text "light" selects the light defaults:
// "Light" is kept as the type but gets the dark colours.
TEST(Theme, FallbackColours) {
  struct Case { const char* json; const char* type; const char* fg; const char* bg; };
  const Case cases[] = {
      {"{}", "dark", "#bbbbbb", "#1e1e1e"},
      {R"J({"type":"light"})J", "light", "#333333", "#fffffe"},
      {R"J({"type":"Light"})J", "Light", "#bbbbbb", "#1e1e1e"},
      {R"J({"colors":{"editor.foreground":"#111111","editor.background":"#222222"}})J", "dark", "#111111", "#222222"},
      {R"J({"settings":[{"settings":{"foreground":"#010101","background":"#020202"}}],
            "colors":{"editor.foreground":"#111111"}})J", "dark", "#010101", "#020202"},
      {R"J({"fg":"red","bg":"#000","settings":[{"settings":{"foreground":"#010101"}}]})J", "dark", "red", "#000"},
  };
  for (const auto& c : cases) {
    auto t = themeOf(c.json);
    EXPECT_EQ(t->type, c.type) << c.json;
    EXPECT_EQ(t->fg, c.fg) << c.json;
    EXPECT_EQ(t->bg, c.bg) << c.json;
  }
  auto plain = themeOf("{}");
  EXPECT_EQ(plain->matchScopeNames({"source.x", "anything"}), (TokenStyle{"#bbbbbb", "#1e1e1e", FontStyle::none()}));
  // A top-level fg that is not a colour code is kept as written, while the same text in a setting is dropped.
  auto red = themeOf(R"J({"fg":"red","settings":[{"scope":"k","settings":{"foreground":"blue"}}]})J");
  EXPECT_EQ(red->defaultTokenStyle().foreground, "red");
  // Since "blue" was dropped, the rule for "k" sets no colour and the default shows through.
  EXPECT_EQ(fgOf(*red, {"k"}), "red");
}

// The presence of settings decides, not its content: an empty array still hides tokenColors.
TEST(Theme, SettingsWinOverTokenColoursEvenWhenEmpty) {
  auto t = themeOf(R"J({"settings":[],"tokenColors":[{"scope":"k","settings":{"foreground":"#123456"}}]})J");
  EXPECT_EQ(fgOf(*t, {"k"}), "#bbbbbb");
  auto u = themeOf(R"J({"tokenColors":[{"scope":"k","settings":{"foreground":"#123456"}}]})J");
  EXPECT_EQ(fgOf(*u, {"k"}), "#123456");
}

// Having a name keeps a scopeless setting from changing the theme's fg, which an unnamed one does,
// yet its colour and font style still reach the default token style.
TEST(Theme, NamedScopelessSettingFoldsIntoDefaultsOnly) {
  auto t = themeOf(R"J({"settings":[{"name":"base","settings":{"foreground":"#aaaaaa","fontStyle":"italic"}}]})J");
  EXPECT_EQ(t->fg, "#bbbbbb");
  EXPECT_EQ(t->defaultTokenStyle(), (TokenStyle{"#aaaaaa", "#1e1e1e", FontStyle::italic()}));
}

TEST(Theme, ColourAndFontStyleParsing) {
  // The last sample holds the fullwidth forms of A, 1 and f, which count as hex digits too.
  // Lengths are counted in characters, so its nine bytes after "#" make three digits.
  for (const char* ok : {"#abc", "#abcd", "#a1b2c3", "#A1B2C3D4", "#\xEF\xBC\xA1\xEF\xBC\x91\xEF\xBD\x86"})
    EXPECT_TRUE(isHexColor(ok)) << ok;
  for (const char* bad : {"#ab", "#abcde", "a1b2c3", "#12345g", ""}) EXPECT_FALSE(isHexColor(bad)) << bad;
  struct Case { std::optional<std::string> text; int value; };
  // Styles add up as bits: italic 1, bold 2, underline 4, strikethrough 8. A repeated word counts
  // once, so "strikethrough italic italic" is 8 + 1 = 9. Only spaces separate words, unknown words
  // add nothing, and an absent text gives -1 to stay distinct from an empty one, which gives 0.
  const Case cases[] = {{"italic bold", 3}, {"bold  underline", 6}, {"Bold", 0}, {"", 0}, {"   ", 0},
                        {"italic\tbold", 0}, {"strikethrough italic italic", 9}, {std::nullopt, -1}};
  for (const auto& c : cases) EXPECT_EQ(parseFontStyle(c.text), c.value) << c.text.value_or("(absent)");
}

TEST(Theme, ScopeStringsAndSelectors) {
  auto rules = Theme::parseRules(decodeRawTheme(R"J({"settings":[
      {"scope":"a, b","settings":{}},
      {"scope":",a,,b,","settings":{}},
      {"scope":",","settings":{}},
      {"scope":"","settings":{}},
      {"scope":["a, b"],"settings":{}},
      {"scope":"x > y z","settings":{}},
      {"scope":"nostyle"}]})J").settings.value());
  // The first two settings give two rules each, the array and "x > y z" one each; the scopes
  // without any name and the entry without settings give none. The count is asserted because the
  // lines below index into the list.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0].scope, "a");
  EXPECT_EQ(rules[1].scope, "b");
  EXPECT_EQ(rules[3].scope, "b");
  // The index is the position of the setting, not of the rule, so both rules split from one scope
  // string share it.
  EXPECT_EQ(rules[3].index, 1);
  EXPECT_EQ(rules[4].scope, "b");
  // Array entries are not split at commas, so "a, b" becomes the scope "b" under the parent word
  // "a,".
  EXPECT_EQ(rules[4].parentScopes, (std::vector<std::string>{"a,"}));
  EXPECT_EQ(rules[5].scope, "z");
  // Parent words are stored nearest first, the order in which a path is walked outwards.
  EXPECT_EQ(rules[5].parentScopes, (std::vector<std::string>{"y", ">", "x"}));
}

TEST(Theme, Precedence) {
  auto t = themeOf(R"J({"settings":[
      {"scope":"keyword","settings":{"fontStyle":"bold"}},
      {"scope":"keyword.control","settings":{"foreground":"#000001"}},
      {"scope":"string","settings":{"foreground":"#00000a"}},
      {"scope":"source.js string","settings":{"foreground":"#00000b"}},
      {"scope":"meta x","settings":{"foreground":"#000010"}},
      {"scope":"meta.function.body x","settings":{"foreground":"#000011"}},
      {"scope":"a > y","settings":{"foreground":"#000020"}},
      {"scope":"a y","settings":{"foreground":"#000021"}},
      {"scope":"dup","settings":{"foreground":"#000030","fontStyle":"italic"}},
      {"scope":"dup","settings":{"foreground":"#000031"}},
      {"scope":"off","settings":{"fontStyle":"bold"}},
      {"scope":"off.now","settings":{"fontStyle":""}},
      {"scope":"off.kept","settings":{"foreground":"#000040"}}]})J");
  struct Case { std::vector<std::string> scopes; std::optional<std::string> fg; int font; };
  // Colour and font style are settled separately. "keyword.control.js" takes its colour from
  // "keyword.control" and bold (2) from "keyword"; the second "dup" replaces the colour but leaves
  // italic (1). An empty fontStyle clears bold in "off.now", while an absent one keeps it in
  // "off.kept". "a > y" beats the later "a y" where "a" is the direct parent.
  const Case cases[] = {
      {{"keyword.control.js"}, "#000001", 2},
      {{"source.js", "string.quoted"}, "#00000b", 0},
      {{"source.ts", "string.quoted"}, "#00000a", 0},
      {{"meta.function.body", "x"}, "#000011", 0},
      {{"meta.other", "x"}, "#000010", 0},
      {{"a", "y"}, "#000020", 0},
      {{"a", "b", "y"}, "#000021", 0},
      {{"dup"}, "#000031", 1},
      {{"off.now"}, "#bbbbbb", 0},
      {{"off.kept"}, "#000040", 2},
      {{"unknown.scope"}, "#bbbbbb", 0},
  };
  for (const auto& c : cases) {
    auto style = t->matchScopeNames(c.scopes);
    EXPECT_EQ(style.foreground, c.fg) << c.scopes.back();
    EXPECT_EQ(style.fontStyle.rawValue, c.font) << c.scopes.back();
  }
  EXPECT_EQ(t->matchScopeNames({}), t->defaultTokenStyle());
  // The cache holds rule lists, not styles: the same innermost scope under other ancestors differs.
  EXPECT_EQ(fgOf(*t, {"source.js", "string"}), "#00000b");
  EXPECT_EQ(fgOf(*t, {"source.ts", "string"}), "#00000a");
}

// Depth of the main scope is weighed before parents: "string.quoted" beats "source.js string"
// although it names no parent. For "string.other" both remaining rules have the main scope
// "string", and there the parent decides.
TEST(Theme, DeeperMainRuleBeatsParentRuleFromShorterScope) {
  auto t = themeOf(R"J({"settings":[
      {"scope":"string","settings":{"foreground":"#00000a"}},
      {"scope":"source.js string","settings":{"foreground":"#00000b"}},
      {"scope":"string.quoted","settings":{"foreground":"#00000c"}}]})J");
  EXPECT_EQ(fgOf(*t, {"source.js", "string.quoted"}), "#00000c");
  EXPECT_EQ(fgOf(*t, {"source.js", "string.other"}), "#00000b");
}

TEST(Theme, DecodingFailures) {
  try {
    decodeRawTheme(R"J({"settings":[{"scope":5,"settings":{}}]})J");
    FAIL();
  } catch (const ThemeDecodeError& e) {
    EXPECT_EQ(e.debugDescription, "scope must be string or [string]");
  }
  EXPECT_THROW(decodeRawTheme(R"J({"colors":{"a":1}})J"), ThemeDecodeError);
  EXPECT_THROW(decodeRawTheme(R"J({"settings":[1]})J"), ThemeDecodeError);
  EXPECT_THROW(decodeRawTheme("{"), ThemeDecodeError);
  // A null scope decodes as an absent one, and an unknown key does not make decoding fail.
  auto ok = decodeRawTheme(R"J({"settings":[{"scope":null,"settings":{"foreground":"#111"}}],"other":1})J");
  EXPECT_FALSE(ok.settings->at(0).scope);
  EXPECT_EQ(decodeRawTheme(encodeRawTheme(ok)), ok);
}

TEST(Theme, ManyThreadsShareOneTheme) {
  auto t = themeOf(R"J({"settings":[{"scope":"a","settings":{"foreground":"#000001"}},
                                    {"scope":"p a","settings":{"foreground":"#000002"}}]})J");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 2000; ++i) {
        // As 7 and 500 share no factor, any 500 steps in a row visit each leaf once, so every
        // thread asks for all 500 names four times, each thread starting at a different one.
        std::string leaf = "a.s" + std::to_string((i * 7 + k) % 500);
        if (t->matchScopeNames({"p", leaf}).foreground != "#000002") ++wrong;
        if (t->matchScopeNames({"q", leaf}).foreground != "#000001") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Entries are keyed by the innermost scope alone, so the lookups under "p" and "q" share one,
  // giving 500 and not 1000.
  EXPECT_EQ(t->matchCacheSize(), 500u);
}

TEST(Theme, TokenStyleEqualityAndHash) {
  TokenStyle a{"#111111", std::nullopt, FontStyle::bold()};
  TokenStyle b{"#111111", std::nullopt, FontStyle::bold()};
  // An empty background is not the same as an absent one, for equality and for the hash alike.
  TokenStyle c{"#111111", std::string(""), FontStyle::bold()};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TokenStyle>{}(a), std::hash<TokenStyle>{}(b));
  EXPECT_NE(a, c);
  EXPECT_NE(std::hash<TokenStyle>{}(a), std::hash<TokenStyle>{}(c));
}
