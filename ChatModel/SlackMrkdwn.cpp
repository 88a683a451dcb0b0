/*
 * Turns Slack's mrkdwn into styled blocks for display, or into one plain line. The block path
 * splits text at code fences, then into paragraphs and quotes by line, and hands each line to the
 * inline parser. That parser lifts code, links and emoji out into a token list, marks emphasis in
 * what is left, and scans the result once to build runs. The plain path shares the patterns and
 * the tag reader but removes the markup instead. The regexes and the emoji table are built on
 * first use and stay unchanged afterwards.
 */
#include "ChatModel/SlackMrkdwn.h"

#include "ChatModel/Hashing.h"
#include "ChatModel/RegexSupport.h"
#include "Platform/Text.h"

namespace orvek::SlackMrkdwn {

namespace {

using detail::groupText;
using detail::replaceEachMatch;
using platform::Regex;
using platform::RegexMatch;

// Name and emoji pairs, separated by white space.
constexpr std::string_view kPackedEmoji = R"(
+1 👍 thumbsup 👍 -1 👎 thumbsdown 👎 eyes 👀 eye 👁️ tada 🎉 white_check_mark ✅
heavy_check_mark ✔️ ballot_box_with_check ☑️ x ❌ negative_squared_cross_mark ❎ warning ⚠️
no_entry ⛔ no_entry_sign 🚫 stop_sign 🛑 rotating_light 🚨 construction 🚧 sos 🆘 rocket 🚀
fire 🔥 heart ❤️ blue_heart 💙 green_heart 💚 yellow_heart 💛 purple_heart 💜 orange_heart 🧡
black_heart 🖤 broken_heart 💔 sparkling_heart 💖 100 💯 pray 🙏 raised_hands 🙌 clap 👏
wave 👋 ok_hand 👌 muscle 💪 handshake 🤝 point_right 👉 point_left 👈 point_up ☝️
point_down 👇 v ✌️ crossed_fingers 🤞 raised_hand ✋ hand ✋ fist ✊ punch 👊 facepunch 👊
metal 🤘 call_me_hand 🤙 writing_hand ✍️ face_palm 🤦 facepalm 🤦 shrug 🤷 raising_hand 🙋
bow 🙇 saluting_face 🫡 brain 🧠 thinking_face 🤔 smile 😄 smiley 😃 grinning 😀 grin 😁
laughing 😆 joy 😂 rolling_on_the_floor_laughing 🤣 sweat_smile 😅 slightly_smiling_face 🙂
upside_down_face 🙃 wink 😉 blush 😊 innocent 😇 heart_eyes 😍 star-struck 🤩 hugging_face 🤗
sunglasses 😎 nerd_face 🤓 face_with_monocle 🧐 neutral_face 😐 expressionless 😑 smirk 😏
unamused 😒 face_with_rolling_eyes 🙄 grimacing 😬 relieved 😌 pensive 😔 sleeping 😴
exploding_head 🤯 partying_face 🥳 melting_face 🫠 confused 😕 worried 😟
slightly_frowning_face 🙁 open_mouth 😮 astonished 😲 flushed 😳 pleading_face 🥺 cry 😢 sob 😭
scream 😱 sweat 😓 disappointed 😞 rage 😡 angry 😠 skull 💀 ghost 👻 robot_face 🤖
see_no_evil 🙈 hankey 💩 poop 💩 zzz 💤 star ⭐ star2 🌟 sparkles ✨ zap ⚡ boom 💥 dizzy 💫
sunny ☀️ cloud ☁️ rainbow 🌈 snowflake ❄️ ocean 🌊 earth_americas 🌎 globe_with_meridians 🌐
seedling 🌱 herb 🌿 cactus 🌵 four_leaf_clover 🍀 trophy 🏆 sports_medal 🏅
first_place_medal 🥇 dart 🎯 confetti_ball 🎊 balloon 🎈 gift 🎁 birthday 🎂 checkered_flag 🏁
triangular_flag_on_post 🚩 coffee ☕ tea 🍵 beer 🍺 beers 🍻 pizza 🍕 popcorn 🍿 bulb 💡
wrench 🔧 hammer 🔨 hammer_and_wrench 🛠️ gear ⚙️ toolbox 🧰 test_tube 🧪 microscope 🔬
lock 🔒 unlock 🔓 key 🔑 shield 🛡️ mag 🔍 mag_right 🔎 link 🔗 paperclip 📎 pushpin 📌
round_pushpin 📍 package 📦 books 📚 book 📖 memo 📝 pencil2 ✏️ page_facing_up 📄 clipboard 📋
file_folder 📁 open_file_folder 📂 wastebasket 🗑️ calendar 📆 date 📅
chart_with_upwards_trend 📈 chart_with_downwards_trend 📉 bar_chart 📊 email 📧 envelope ✉️
inbox_tray 📥 outbox_tray 📤 bell 🔔 no_bell 🔕 mega 📣 loudspeaker 📢 speech_balloon 💬
thought_balloon 💭 computer 💻 desktop_computer 🖥️ keyboard ⌨️ iphone 📱 floppy_disk 💾
camera 📷 art 🎨 scissors ✂️ satellite 📡 battery 🔋 electric_plug 🔌 moneybag 💰 dollar 💵
hourglass ⌛ hourglass_flowing_sand ⏳ stopwatch ⏱️ alarm_clock ⏰ bug 🐛 bee 🐝 turtle 🐢
snail 🐌 crab 🦀 octopus 🐙 dog 🐶 cat 🐱 unicorn_face 🦄 owl 🦉 red_circle 🔴
large_blue_circle 🔵 large_green_circle 🟢 large_yellow_circle 🟡 large_orange_circle 🟠
white_circle ⚪ black_circle ⚫ question ❓ grey_question ❔ exclamation ❗
heavy_exclamation_mark ❗ bangbang ‼️ heavy_plus_sign ➕ heavy_minus_sign ➖ arrow_right ➡️
arrow_left ⬅️ arrow_up ⬆️ arrow_down ⬇️ arrow_forward ▶️ arrows_counterclockwise 🔄
repeat 🔁 leftwards_arrow_with_hook ↩️ recycle ♻️ ok 🆗 new 🆕 cool 🆒 one 1️⃣ two 2️⃣
three 3️⃣ four 4️⃣ five 5️⃣
)";

const Regex& colonEdgesExpression() {
  static const Regex re(R"(^:|:$)");
  return re;
}
// Has no closing colon, so it fits only after the edge colons are gone: ":wave::skin-tone-2:"
// becomes "wave::skin-tone-2" and then "wave".
const Regex& skinToneSuffixExpression() {
  static const Regex re(R"(::skin-tone-\d$)");
  return re;
}
// The optional tail takes in a skin tone that follows the name, so that ":wave::skin-tone-2:" is
// one match with "wave" as group 1 and no stray tone is left behind.
const Regex& shortcodeExpression() {
  static const Regex re(R"(:([a-z0-9_+'-]+):(?::skin-tone-\d:)?)");
  return re;
}
const Regex& codeSpanExpression() {
  static const Regex re(R"(`([^`\n]+)`)");
  return re;
}
// Code spans, links and emoji are swapped for NUL-delimited placeholders in that order; the later patterns exclude
// NUL so that a link or bare URL never takes in a placeholder (the run it stands for would be lost).
const Regex& angleLinkExpression() {
  static const Regex re(R"(<([^<>\s\x{0}][^<>\n\x{0}]*)>)");
  return re;
}
const Regex& bareURLExpression() {
  static const Regex re(R"(\bhttps?://[^\s<>\x{0}]+)");
  return re;
}
const Regex& entitiesExpression() {
  static const Regex re(R"(&(amp|lt|gt);)");
  return re;
}
// Group 1 is the character before the opening star and has to be put back by the caller. The
// character after the closing star is only looked at, so the one space in "*a* *b*" can end the
// first match and start the second. A letter or digit outside either star rules the match out,
// which leaves "2*3*4" alone.
const Regex& boldExpression() {
  static const Regex re(R"((^|[^\p{L}\p{N}*])\*(?=\S)([^*\n]*?\S)\*(?![\p{L}\p{N}*]))");
  return re;
}
// Same shape as the bold pattern. The neighbour test is what keeps the underscores of
// "snake_case_name" as they are.
const Regex& italicExpression() {
  static const Regex re(R"((^|[^\p{L}\p{N}_])_(?=\S)([^_\n]*?\S)_(?![\p{L}\p{N}_]))");
  return re;
}
const Regex& strikeExpression() {
  static const Regex re(R"((^|[^\p{L}\p{N}~])~(?=\S)([^~\n]*?\S)~(?![\p{L}\p{N}~]))");
  return re;
}
const Regex& userMentionTarget() {
  static const Regex re(R"(^@[UW][A-Z0-9]+$)");
  return re;
}
const Regex& channelMentionTarget() {
  static const Regex re(R"(^#[CG][A-Z0-9]+$)");
  return re;
}
const Regex& webOrMailTarget() {
  static const Regex re(R"((?i)^(https?://|mailto:)\S+$)");
  return re;
}
const Regex& otherSchemeTarget() {
  static const Regex re(R"((?i)^[a-z][a-z0-9+.-]*:\S+$)");
  return re;
}
const Regex& mailPrefixExpression() {
  static const Regex re(R"((?i)^mailto:)");
  return re;
}
const Regex& leadingAtExpression() {
  static const Regex re(R"(^@)");
  return re;
}
const Regex& leadingHashExpression() {
  static const Regex re(R"(^#)");
  return re;
}
// Quote openers are tested on text whose entities are not decoded yet, so both ">" and "&gt;" have
// to be accepted. One space after the opener belongs to it.
const Regex& multiLineQuoteOpener() {
  static const Regex re(R"(^(?:>|&gt;){3} ?)");
  return re;
}
const Regex& quoteLineOpener() {
  static const Regex re(R"(^(?:>|&gt;) ?)");
  return re;
}
const Regex& whiteSpaceRun() {
  static const Regex re(R"(\s+)");
  return re;
}

// Style markers, private-use characters placed around emphasised text.
constexpr std::string_view kBoldStart = "\uE001";
// All six markers must stay within U+E001..U+E006, because stripInternalMarkers and the scan in
// inlines recognise them by the bytes EE 80 81..86.
constexpr std::string_view kBoldEnd = "\uE002";
constexpr std::string_view kItalicStart = "\uE003";
constexpr std::string_view kItalicEnd = "\uE004";
constexpr std::string_view kStrikeStart = "\uE005";
constexpr std::string_view kStrikeEnd = "\uE006";

std::string removeAll(const Regex& re, std::string_view text) {
  return replaceEachMatch(re, text, [](const RegexMatch&) { return std::string(); });
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Works from left to right without overlaps. The searched string must not be empty, since the
// position would then stop advancing and the loop would not end.
std::string replacingOccurrences(std::string_view text, std::string_view of, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(of, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(with);
    pos = at + of.size();
  }
  out.append(text.substr(pos));
  return out;
}

// A removal of the first match of a regex at the start of text; nothing when it does not match there.
std::optional<std::string> removingLeading(const Regex& re, std::string_view text) {
  auto m = re.firstMatch(text);
  if (!m || m->range(0)->begin != 0) return std::nullopt;
  return std::string(text.substr(m->range(0)->end));
}

// A piece of content lifted out of the text. It has no styles of its own, as these are known only
// when the scan reaches its placeholder.
struct Run {
  std::string text;
  SlackInline::Kind kind;
};

// Three independent flags instead of a stack, so overlapping spans work: in "*a _b* c_" the b is
// bold and italic, and the c only italic.
struct Styles {
  bool bold = false;
  bool italic = false;
  bool strike = false;
};

bool sameStyles(const SlackInline& run, const Styles& s) {
  return run.bold == s.bold && run.italic == s.italic && run.strike == s.strike;
}

// Adjacent text runs with equal styles are merged, so an emoji or a decoded tag joins the words
// around it. Links, mentions and code stay separate runs, and empty ones are dropped.
void emit(std::vector<SlackInline>& out, const Run& run, const Styles& s) {
  if (run.kind.tag == SlackInline::Kind::Tag::text && !out.empty() &&
      out.back().kind.tag == SlackInline::Kind::Tag::text && sameStyles(out.back(), s)) {
    out.back().text += run.text;
    return;
  }
  if (run.text.empty()) return;
  out.push_back(SlackInline{run.text, run.kind, s.bold, s.italic, s.strike});
}

// Index 12 becomes NUL, "12", NUL. The outer NULs are neither letters nor digits, so an emphasis
// mark right beside a placeholder still counts as standing at a word edge.
std::string placeholder(std::size_t index) {
  std::string p(1, '\0');
  p += std::to_string(index);
  p.push_back('\0');
  return p;
}

std::string stripInternalMarkers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) continue;
    // U+E001..U+E006 are EE 80 81..86 in UTF-8.
    if (c == 0xEE && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      unsigned char last = static_cast<unsigned char>(text[i + 2]);
      if (last >= 0x81 && last <= 0x86) {
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Group 1, the character before the mark, is written back ahead of the start marker. Without it,
// the space in "a *b*" would be lost.
std::string applyEmphasis(const Regex& re, std::string_view text, std::string_view start, std::string_view end) {
  return replaceEachMatch(re, text, [&](const RegexMatch& m) {
    std::string out(groupText(text, m, 1));
    out.append(start);
    out.append(groupText(text, m, 2));
    out.append(end);
    return out;
  });
}

std::string dropEmphasis(const Regex& re, std::string_view text) {
  return replaceEachMatch(re, text, [&](const RegexMatch& m) {
    return std::string(groupText(text, m, 1)) + std::string(groupText(text, m, 2));
  });
}

// The pieces of text between occurrences of separator, empty ones included; at least one.
std::vector<std::string_view> splitting(std::string_view text, std::string_view separator) {
  // The parts are views into text, which must outlive them. The separator must not be empty, or
  // the loop would not advance.
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, pos)) {
    parts.push_back(text.substr(pos, at - pos));
    pos = at + separator.size();
  }
  parts.push_back(text.substr(pos));
  return parts;
}

}  // namespace

// Reads tokens two at a time as name and emoji. A last name without a partner is ignored, and a
// repeated name takes its later value.
std::map<std::string, std::string, std::less<>> parseEmojiTable(std::string_view packed) {
  std::map<std::string, std::string, std::less<>> table;
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (pos < packed.size()) {
    while (pos < packed.size() && isSpace(packed[pos])) ++pos;
    std::size_t start = pos;
    while (pos < packed.size() && !isSpace(packed[pos])) ++pos;
    if (pos > start) tokens.push_back(packed.substr(start, pos - start));
  }
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    table.insert_or_assign(std::string(tokens[i]), std::string(tokens[i + 1]));
  }
  return table;
}

const std::map<std::string, std::string, std::less<>>& emojiByName() {
  static const auto table = parseEmojiTable(kPackedEmoji);
  return table;
}

// Accepts a name with or without its colons. An unknown name comes back between colons, so in
// "10:30:45" the match ":30:" is replaced by itself and the time stays readable.
std::string emoji(std::string_view named) {
  detail::Utf8Text valid(named);
  std::string name = removeAll(colonEdgesExpression(), valid.view());
  name = removeAll(skinToneSuffixExpression(), name);
  const auto& table = emojiByName();
  auto it = table.find(name);
  if (it != table.end()) return it->second;
  return ":" + name + ":";
}

std::string replacingEmoji(std::string_view input) {
  if (!contains(input, ":")) return std::string(input);
  detail::Utf8Text valid(input);
  std::string_view text = valid.view();
  return replaceEachMatch(shortcodeExpression(), text,
                          [&](const RegexMatch& m) { return emoji(groupText(text, m, 1)); });
}

// Decodes in a single pass, so "&amp;lt;" gives "&lt;" and not "<". Decoding the same text twice
// would change what the sender wrote.
std::string decodeEntities(std::string_view input) {
  if (!contains(input, "&")) return std::string(input);
  detail::Utf8Text valid(input);
  std::string_view text = valid.view();
  return replaceEachMatch(entitiesExpression(), text, [&](const RegexMatch& m) {
    std::string_view name = groupText(text, m, 1);
    if (name == "amp") return std::string("&");
    if (name == "lt") return std::string("<");
    return std::string(">");
  });
}

// Drops punctuation that more likely belongs to the sentence than to the address. A closing
// parenthesis is dropped only when the address has no opening one: "a/b)." gives "a/b", while
// "a_(b)." gives "a_(b)". The result is always a prefix of url, and inlines relies on that to
// recover the part cut off.
std::string trimmingTrailingURLPunctuation(std::string_view url) {
  static constexpr std::string_view kTrailing = ".,;:!?'*_~\"";
  const bool hasOpeningParen = contains(url, "(");
  while (!url.empty()) {
    char last = url.back();
    if (kTrailing.find(last) != std::string_view::npos) {
      url.remove_suffix(1);
      continue;
    }
    if (last == ')' && !hasOpeningParen) {
      url.remove_suffix(1);
      continue;
    }
    break;
  }
  return std::string(url);
}

// Reads the inside of an angle-bracket tag, "target" or "target|label". The order of the tests
// decides the kind, and an empty label counts as none. When nothing fits, the result is empty and
// the callers keep the tag as written, brackets included.
std::optional<Token> token(std::string_view content, const SlackNames& names) {
  detail::Utf8Text valid(content);
  std::string_view text = valid.view();
  std::string_view target = text;
  std::string label;
  if (auto bar = text.find('|'); bar != std::string_view::npos) {
    target = text.substr(0, bar);
    label = decodeEntities(text.substr(bar + 1));
  }

  if (userMentionTarget().matches(target)) {
    std::string id(target.substr(1));
    std::string shown;
    // The bot's own id wins over everything else, even a label in the tag. For other users the
    // order is label, names table, then the bare id.
    if (names.botID && *names.botID == id) {
      shown = "Drevan";
    } else if (!label.empty()) {
      shown = label;
    } else if (auto it = names.users.find(id); it != names.users.end()) {
      shown = it->second;
    } else {
      shown = id;
    }
    return Token{Token::Kind::mention, {}, "@" + shown, id, {}};
  }
  if (channelMentionTarget().matches(target)) {
    std::string id(target.substr(1));
    std::string shown;
    if (!label.empty()) {
      shown = label;
    } else if (auto it = names.channels.find(id); it != names.channels.end()) {
      // The table's name may already start with "#". It is removed here because one is added
      // below.
      shown = removeAll(leadingHashExpression(), it->second);
    } else {
      shown = id;
    }
    return Token{Token::Kind::mention, {}, "#" + shown, id, {}};
  }
  // Special mentions: "!here" shows "@here", and "!subteam^S1|@team" shows "@team" with
  // "subteam^S1" as its id. Without a label, only the part before the first "^" is shown.
  if (!target.empty() && target.front() == '!') {
    std::string rest(target.substr(1));
    // A date becomes ordinary text, not a mention: its label when it has one, otherwise the raw
    // date expression.
    if (rest.rfind("date^", 0) == 0) {
      return Token{Token::Kind::text, {}, {}, {}, label.empty() ? rest : label};
    }
    std::string shown = removeAll(leadingAtExpression(), label);
    if (shown.empty()) shown = rest.substr(0, rest.find('^'));
    return Token{Token::Kind::mention, {}, "@" + shown, rest, {}};
  }
  // The address is decoded before use, so "&amp;" between query parameters becomes "&". An
  // unlabelled mail link is shown without its "mailto:" prefix.
  if (webOrMailTarget().matches(target)) {
    std::string address = decodeEntities(target);
    std::string shown = label.empty() ? removeAll(mailPrefixExpression(), address) : label;
    return Token{Token::Kind::link, address, shown, {}, {}};
  }
  // Web and mail addresses fit this pattern as well, so they must have been handled above.
  if (otherSchemeTarget().matches(target)) {
    // Other schemes are shown but never made clickable.
    return Token{Token::Kind::text, {}, {}, {}, label.empty() ? std::string(target) : label};
  }
  return std::nullopt;
}

// Parses one piece of text into styled runs. "Hi *<@U1|ops>*" first becomes "Hi *", placeholder 0,
// "*"; the bold step then swaps the stars for markers, and the scan emits "Hi " as plain text and
// "@ops" as a bold mention, provided U1 is not the bot.
std::vector<SlackInline> inlines(std::string_view input, const SlackNames& names) {
  detail::Utf8Text valid(input);
  // NUL and the style markers are this function's own: any in the input are dropped so that they cannot be read
  // as a placeholder or a style change.
  std::string text = stripInternalMarkers(valid.view());
  std::vector<Run> tokens;
  // The returned placeholder holds the token's position in the list, so tokens must only be
  // appended, never removed or reordered, until the final scan has read them.
  auto addToken = [&](Run run) {
    tokens.push_back(std::move(run));
    return placeholder(tokens.size() - 1);
  };

  // Code goes first so that the later steps meet only its placeholder. Links, emoji names and
  // stars inside backticks thus stay literal, and only entities are decoded.
  if (contains(text, "`")) {
    const std::string current = text;
    text = replaceEachMatch(codeSpanExpression(), current, [&](const RegexMatch& m) {
      return addToken(Run{decodeEntities(groupText(current, m, 1)), SlackInline::Kind::code()});
    });
  }
  if (contains(text, "<")) {
    const std::string current = text;
    text = replaceEachMatch(angleLinkExpression(), current, [&](const RegexMatch& m) {
      auto t = token(groupText(current, m, 1), names);
      if (!t) return std::string(groupText(current, m, 0));
      switch (t->kind) {
        case Token::Kind::link: return addToken(Run{t->label, SlackInline::Kind::link(t->url)});
        case Token::Kind::mention: return addToken(Run{t->label, SlackInline::Kind::mention(t->id)});
        case Token::Kind::text: break;
      }
      // Even plain text from a tag goes behind a placeholder, because it is already decoded and
      // must not pass through the emoji, entity and emphasis steps again.
      return addToken(Run{t->text, SlackInline::Kind::text()});
    });
  }
  if (contains(text, "http")) {
    const std::string current = text;
    text = replaceEachMatch(bareURLExpression(), current, [&](const RegexMatch& m) {
      std::string_view whole = groupText(current, m, 0);
      std::string trimmedURL = trimmingTrailingURLPunctuation(whole);
      // The trimmed tail returns to the text behind the placeholder. For a bare address between
      // stars, this gives back the closing star, so the bold step can still find its pair.
      std::string cut(whole.substr(trimmedURL.size()));
      std::string address = decodeEntities(trimmedURL);
      return addToken(Run{address, SlackInline::Kind::link(address)}) + cut;
    });
  }
  // Runs before emphasis, so that underscores within an emoji name are not taken for italic marks.
  if (contains(text, ":")) {
    const std::string current = text;
    text = replaceEachMatch(shortcodeExpression(), current, [&](const RegexMatch& m) {
      return addToken(Run{emoji(groupText(current, m, 1)), SlackInline::Kind::text()});
    });
  }
  // Comes after the tag step, so that an escaped "&lt;b&gt;" turns into visible brackets and is
  // never read as a tag. Lifted tokens were decoded on their own and are not touched here.
  text = decodeEntities(text);
  // The patterns run one after another over the same text. The markers are private-use characters,
  // neither letters nor digits, so in "*_a_*" the bold marker counts as a word edge and the italic
  // step still matches inside it.
  text = applyEmphasis(boldExpression(), text, kBoldStart, kBoldEnd);
  text = applyEmphasis(italicExpression(), text, kItalicStart, kItalicEnd);
  text = applyEmphasis(strikeExpression(), text, kStrikeStart, kStrikeEnd);

  std::vector<SlackInline> out;
  Styles styles;
  std::string buffer;
  // Must run before each style change and each token: the buffered text belongs to the styles in
  // force while it was collected, and has to come out ahead of the token.
  auto flush = [&] {
    if (!buffer.empty()) emit(out, Run{buffer, SlackInline::Kind::text()}, styles);
    buffer.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xEE && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        static_cast<unsigned char>(text[i + 2]) >= 0x81 && static_cast<unsigned char>(text[i + 2]) <= 0x86) {
      flush();
      switch (static_cast<unsigned char>(text[i + 2])) {
        case 0x81: styles.bold = true; break;
        case 0x82: styles.bold = false; break;
        case 0x83: styles.italic = true; break;
        case 0x84: styles.italic = false; break;
        case 0x85: styles.strike = true; break;
        default: styles.strike = false; break;
      }
      i += 3;
      continue;
    }
    if (c == 0) {
      flush();
      std::size_t end = text.find('\0', i + 1);
      std::string_view digits = std::string_view(text).substr(i + 1, (end == std::string::npos ? text.size() : end) - i - 1);
      i = end == std::string::npos ? text.size() : end + 1;
      // Fewer than 19 digits always fit in 64 bits, so std::stoull cannot overflow. A placeholder
      // that is not numeric or is out of range yields no run.
      bool numeric = !digits.empty() && digits.size() < 19;
      for (char d : digits) numeric = numeric && d >= '0' && d <= '9';
      if (numeric) {
        std::size_t index = std::stoull(std::string(digits));
        if (index < tokens.size()) emit(out, tokens[index], styles);
      }
      continue;
    }
    buffer.push_back(text[i]);
    ++i;
  }
  flush();
  return out;
}

// Puts a newline between lines, in the preceding run if that is unstyled text and otherwise in a
// new unstyled run, so a break never takes on link or bold styling. A bold "a" followed by a plain
// "b" gives bold "a" and then plain "\nb". An empty line adds just its newline.
std::vector<SlackInline> joinLines(const std::vector<std::vector<SlackInline>>& lines) {
  std::vector<SlackInline> out;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    if (li > 0) {
      if (!out.empty() && out.back().kind.tag == SlackInline::Kind::Tag::text && !out.back().bold &&
          !out.back().italic && !out.back().strike) {
        out.back().text += "\n";
      } else {
        out.push_back(SlackInline{"\n", SlackInline::Kind::text()});
      }
    }
    for (const SlackInline& run : lines[li]) {
      if (run.kind.tag == SlackInline::Kind::Tag::text && !out.empty() &&
          out.back().kind.tag == SlackInline::Kind::Tag::text && out.back().bold == run.bold &&
          out.back().italic == run.italic && out.back().strike == run.strike) {
        out.back().text += run.text;
      } else {
        out.push_back(run);
      }
    }
  }
  return out;
}

// Groups consecutive lines into paragraph and quote blocks: "> a", "> b", "c" gives a quote of two
// lines and then a text block. Each line is parsed on its own, so emphasis never spans a line
// break.
void appendLineBlocks(std::string_view input, const SlackNames& names, std::vector<SlackMrkdwnBlock>& to) {
  detail::Utf8Text valid(input);
  std::string_view text = valid.view();
  const std::vector<std::string_view> lines = splitting(text, "\n");

  std::vector<std::vector<SlackInline>> paragraph;
  std::optional<std::vector<std::vector<SlackInline>>> quote;
  // At most one of paragraph and quote is filled at a time, because the loop flushes one before it
  // starts the other.
  auto flush = [&] {
    if (!paragraph.empty()) to.push_back(SlackMrkdwnBlock::makeText(joinLines(paragraph)));
    if (quote) to.push_back(SlackMrkdwnBlock::makeQuote(joinLines(*quote)));
    paragraph.clear();
    quote.reset();
  };

  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Must be tested before the single opener, which would also match ">>>". This form takes every
    // remaining line into the quote, whatever the line starts with, and so ends the loop.
    if (auto rest = removingLeading(multiLineQuoteOpener(), line)) {
      flush();
      std::vector<std::vector<SlackInline>> quoted;
      quoted.push_back(inlines(*rest, names));
      for (std::size_t j = i + 1; j < lines.size(); ++j) quoted.push_back(inlines(lines[j], names));
      quote = std::move(quoted);
      break;
    }
    if (auto rest = removingLeading(quoteLineOpener(), line)) {
      if (!paragraph.empty()) flush();
      if (!quote) quote.emplace();
      quote->push_back(inlines(*rest, names));
      continue;
    }
    if (quote) flush();
    paragraph.push_back(inlines(line, names));
  }
  flush();
}

std::vector<SlackMrkdwnBlock> blocks(std::string_view input, const SlackNames& names) {
  detail::Utf8Text valid(input);
  // Stripping here matters for fenced code, which does not pass through inlines. The parts below
  // are views into this string, so it must not change after the split.
  std::string text = stripInternalMarkers(valid.view());

  std::vector<std::string_view> parts = splitting(text, "```");
  // Every fence adds one part, so an even count means an odd number of fences. "a```b```c```d"
  // splits into four parts; the last is dropped and the third is stretched to "c```d".
  if (parts.size() % 2 == 0) {
    // An unclosed fence stays text: the last part runs on to the end, fence included.
    parts.pop_back();
    const char* from = parts.back().data();
    parts.back() = std::string_view(from, static_cast<std::size_t>(text.data() + text.size() - from));
  }

  std::vector<SlackMrkdwnBlock> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // Parts at odd positions lie between two fences. One newline next to each fence is dropped, so
    // a fence on its own line adds no blank line to the code. An empty fence pair still yields a
    // code block.
    if (i % 2 == 1) {
      if (!part.empty() && part.front() == '\n') part.remove_prefix(1);
      if (!part.empty() && part.back() == '\n') part.remove_suffix(1);
      out.push_back(SlackMrkdwnBlock::makeCode(decodeEntities(part)));
      continue;
    }
    // A newline that touches a fence belongs to the fence line. Newlines at the very start and end
    // of the whole text are kept.
    if (i > 0 && !part.empty() && part.front() == '\n') part.remove_prefix(1);
    if (i + 1 < parts.size() && !part.empty() && part.back() == '\n') part.remove_suffix(1);
    if (!part.empty()) appendLineBlocks(part, names, out);
  }
  return out;
}

// Produces a single line without markup. No placeholders are used here, so the content of code
// spans also goes through the emoji, entity and emphasis steps.
std::string plainText(std::string_view input, const SlackNames& names) {
  detail::Utf8Text valid(input);
  // A fence becomes a space, not nothing, so that the words on either side of it do not run
  // together.
  std::string text = replacingOccurrences(valid.view(), "```", " ");
  if (contains(text, "<")) {
    const std::string current = text;
    text = replaceEachMatch(angleLinkExpression(), current, [&](const RegexMatch& m) {
      auto t = token(groupText(current, m, 1), names);
      if (!t) return std::string(groupText(current, m, 0));
      return t->kind == Token::Kind::text ? t->text : t->label;
    });
  }
  text = replacingEmoji(text);
  text = decodeEntities(text);
  // Each step peels off one kind of mark, so nested ones disappear in turn: "*_a_*" becomes "_a_"
  // and then "a".
  text = dropEmphasis(boldExpression(), text);
  text = dropEmphasis(italicExpression(), text);
  text = dropEmphasis(strikeExpression(), text);
  std::string noTicks;
  noTicks.reserve(text.size());
  for (char c : text) {
    if (c != '`') noTicks.push_back(c);
  }
  // Line breaks collapse along with other white space, which makes the result one line. At most
  // one space is then left at each end for the trim.
  text = replaceEachMatch(whiteSpaceRun(), noTicks, [](const RegexMatch&) { return std::string(" "); });
  return std::string(platform::trimmed(text, platform::CharacterSet::whitespacesAndNewlines));
}

}  // namespace orvek::SlackMrkdwn

namespace orvek {

namespace {

// Shared by both hash functions. A field added here must also take part in the equality of runs,
// or equal runs could hash differently.
void feed(Hasher& h, const SlackInline& run) {
  h.combine(std::string_view(run.text));
  h.combine(static_cast<std::uint64_t>(run.kind.tag));
  h.combine(std::string_view(run.kind.payload));
  h.combine(run.bold);
  h.combine(run.italic);
  h.combine(run.strike);
}

}  // namespace

std::size_t hashValue(const SlackInline& run) {
  Hasher h;
  feed(h, run);
  return static_cast<std::size_t>(h.finalize());
}

std::size_t hashValue(const SlackMrkdwnBlock& block) {
  Hasher h;
  h.combine(static_cast<std::uint64_t>(block.kind));
  // The number of runs goes in ahead of them, so that the hash input marks where the runs end and
  // the code begins.
  h.combine(static_cast<std::uint64_t>(block.inlines.size()));
  for (const SlackInline& run : block.inlines) feed(h, run);
  h.combine(std::string_view(block.code));
  return static_cast<std::size_t>(h.finalize());
}

}  // namespace orvek
