// CommonMark's reference inline examples, run through the inline parser.
//
// Both sides are reduced to the same form before they are compared: the expected HTML is read back into text with
// attributes (emphasis, strong, code, strikethrough, link, image), our runs likewise, and white space next to line
// breaks is dropped on both sides (the parser keeps white space as written; HTML output strips it). Examples that
// differ for a known reason are listed below; any other difference fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "App/Markdown/MarkdownInline.h"

namespace {

using orvek::MarkdownAttributedText;
using orvek::MarkdownRun;

// The number is the example's position in the whole examples file, counted from 1, and is the key
// used in the list of known differences.
struct Example {
  int number = 0;
  std::string section;
  std::string markdown;
  std::string html;
};

// These names are compared with the headings in the examples file, so they must match them letter
// for letter; examples under any other heading are left out.
const std::set<std::string>& inlineSections() {
  static const std::set<std::string> sections = {
      "Inlines",          "Backslash escapes", "Entity and numeric character references",
      "Code spans",       "Emphasis and strong emphasis", "Links", "Images", "Autolinks", "Raw HTML",
      "Hard line breaks", "Soft line breaks", "Textual content"};
  return sections;
}

// Returns an empty list when the package or its text file cannot be opened; the test's check on
// the count turns that into a failure.
std::vector<Example> readExamples() {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  // The examples package holds one text file: the examples with their expected HTML.
  const std::filesystem::path package =
      std::filesystem::path(root ? root : ".") / "App/Markdown/tests/resources/node_modules/commonmark-examples";
  std::filesystem::path path;
  std::error_code ec;
  // With the error code argument a missing directory gives an empty loop instead of an exception,
  // and the empty path then fails to open.
  for (const auto& entry : std::filesystem::directory_iterator(package, ec)) {
    if (entry.path().extension() == ".txt") path = entry.path();
  }
  std::ifstream in(path);
  std::vector<Example> out;
  if (!in) return out;
  const std::string fence(32, '`');
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(in, line)) {
    // At most one of the two tests matches, since "## " has no space after its first "#". Lines
    // inside an example are consumed by the inner loop, so a Markdown heading there cannot change
    // the section.
    if (line.starts_with("## ")) section = line.substr(3);
    if (line.starts_with("# ")) section = line.substr(2);
    if (line != fence + " example") continue;
    // Counted before the section filter below, so leaving out a section does not shift the numbers
    // of later examples.
    ++number;
    Example ex;
    ex.number = number;
    ex.section = section;
    bool inHtml = false;
    while (std::getline(in, line) && line != fence) {
      // Only the first line holding a lone "." separates Markdown from HTML; a later one belongs
      // to the HTML.
      if (!inHtml && line == ".") {
        inHtml = true;
        continue;
      }
      (inHtml ? ex.html : ex.markdown) += line + "\n";
    }
    // The examples file shows tabs as arrows.
    for (std::string* s : {&ex.markdown, &ex.html}) {
      std::string fixed;
      for (std::size_t i = 0; i < s->size(); ++i) {
        // The arrow is three bytes in UTF-8: the loop's own step passes one, and the extra 2
        // passes the rest.
        if (s->compare(i, 3, "\xE2\x86\x92") == 0) {
          fixed += '\t';
          i += 2;
        } else {
          fixed += (*s)[i];
        }
      }
      *s = fixed;
    }
    if (inlineSections().count(ex.section)) out.push_back(std::move(ex));
  }
  return out;
}

struct Attr {
  std::uint8_t styles = 0;
  std::string link;
  std::string image;
  bool operator==(const Attr&) const = default;
};

struct Flat {
  std::string chars;
  std::vector<Attr> attrs;  // one per byte
};

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" gives "&lt;" and
// not "<". Entities outside the table stay as written.
std::string decodeHtmlEntities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      static const std::pair<const char*, const char*> kEntities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
      bool done = false;
      for (const auto& [name, text] : kEntities) {
        if (s.substr(i).starts_with(name)) {
          out += text;
          i += std::string_view(name).size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i];
  }
  return out;
}

// The space in front of the name keeps it from matching the end of a longer attribute name. Gives
// an empty string when the tag lacks the attribute.
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t end = tag.find('"', at + key.size());
  return decodeHtmlEntities(tag.substr(at + key.size(), end - at - key.size()));
}

// The expected HTML of a one-paragraph example as flat attributed text; false when it is not one paragraph.
bool flattenHtml(std::string html, Flat& out) {
  while (!html.empty() && html.back() == '\n') html.pop_back();
  if (!html.starts_with("<p>") || !html.ends_with("</p>")) return false;
  // Removes the 3 bytes of the opening tag and the 4 of the closing one. Another opening tag left
  // inside means several paragraphs, which the next line refuses.
  html = html.substr(3, html.size() - 7);
  if (html.find("<p>") != std::string::npos) return false;
  // Indexed by the style bit itself, hence 9 entries to reach index 8. Counting instead of setting
  // a flag keeps the outer emphasis on when a nested one closes.
  int depth[9] = {};
  std::vector<std::string> links;
  auto current = [&] {
    Attr a;
    for (int bit : {1, 2, 4, 8}) {
      if (depth[bit] > 0) a.styles |= static_cast<std::uint8_t>(bit);
    }
    if (!links.empty()) a.link = links.back();
    return a;
  };
  auto text = [&](std::string_view t, const Attr& a) {
    const std::string decoded = decodeHtmlEntities(t);
    out.chars += decoded;
    // One attribute per decoded byte keeps both members of Flat the same length, which
    // normalizeSpace and show rely on.
    out.attrs.insert(out.attrs.end(), decoded.size(), a);
  };
  static const std::map<std::string, int> kStyleTags = {{"em", 1}, {"strong", 2}, {"code", 4}, {"del", 8}};
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      const std::size_t next = html.find('<', i);
      text(std::string_view(html).substr(i, next - i), current());
      i = next == std::string::npos ? html.size() : next;
      continue;
    }
    const std::size_t close = html.find('>', i);
    const std::string tag = html.substr(i, close + 1 - i);
    const bool ending = tag.starts_with("</");
    // Reduces "</em>" to "em" and "<br />" to "br".
    std::string name = tag.substr(ending ? 2 : 1);
    name = name.substr(0, name.find_first_of(" />"));
    if (kStyleTags.count(name)) {
      depth[kStyleTags.at(name)] += ending ? -1 : 1;
    } else if (name == "a" && !ending && tag.find(" href=\"") != std::string::npos) {
      links.push_back(attribute(tag, "href"));
    } else if (name == "a" && ending) {
      if (!links.empty()) links.pop_back();
    } else if (name == "img") {
      Attr a = current();
      // The same reduction as in flattenRuns: styles and link around an image are dropped on both
      // sides, or the two forms would differ.
      a.styles = 0;
      a.link.clear();
      a.image = attribute(tag, "src");
      text(attribute(tag, "alt"), a);
    } else if (name == "br") {
    } else {
      // Raw HTML is shown as text.
      text(tag, current());
    }
    // A "br" has added nothing by now; the line feed that follows it in the HTML stands for the
    // break.
    i = close + 1;
  }
  return true;
}

Flat flattenRuns(const MarkdownAttributedText& t) {
  Flat out;
  for (const auto& r : t.runs) {
    Attr a;
    a.styles = r.styles;
    a.link = r.link;
    a.image = r.imageURL;
    if (!a.image.empty()) {
      // Image descriptions are plain text.
      a.styles = 0;
      a.link.clear();
    }
    out.chars += t.text.substr(r.start, r.length);
    out.attrs.insert(out.attrs.end(), r.length, a);
  }
  return out;
}

// Drops spaces and tabs next to line breaks and at both ends.
Flat normalizeSpace(const Flat& f) {
  Flat out;
  const std::size_t n = f.chars.size();
  // Bytes are only marked here and copied at the end, so each attribute goes or stays with its
  // byte. Line breaks themselves are kept: "a  \n b" becomes "a\nb".
  std::vector<bool> keep(n, true);
  auto isBlank = [&](std::size_t i) { return f.chars[i] == ' ' || f.chars[i] == '\t'; };
  for (std::size_t i = 0; i < n; ++i) {
    if (f.chars[i] != '\n') continue;
    for (std::size_t j = i; j > 0 && isBlank(j - 1); --j) keep[j - 1] = false;
    for (std::size_t j = i + 1; j < n && isBlank(j); ++j) keep[j] = false;
  }
  for (std::size_t j = 0; j < n && isBlank(j); ++j) keep[j] = false;
  for (std::size_t j = n; j > 0 && isBlank(j - 1); --j) keep[j - 1] = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) {
      out.chars += f.chars[i];
      out.attrs.push_back(f.attrs[i]);
    }
  }
  return out;
}

// Writes the attributes only where they change, so text split into more runs with equal attributes
// prints the same. A plain "a" followed by an emphasised "b" gives "{0}a{1}b"; a link follows "|"
// and an image "!".
std::string show(const Flat& f) {
  std::string out;
  for (std::size_t i = 0; i < f.chars.size(); ++i) {
    if (i == 0 || !(f.attrs[i] == f.attrs[i - 1])) {
      const Attr& a = f.attrs[i];
      out += "{" + std::to_string(a.styles) + (a.link.empty() ? "" : "|" + a.link) +
             (a.image.empty() ? "" : "!" + a.image) + "}";
    }
    out += f.chars[i];
  }
  return out;
}

// Why an example differs.
constexpr const char* kBlocks = "block structure: the example is not one paragraph (indented or fenced code, "
                                "headings, HTML blocks, several paragraphs)";
constexpr const char* kReference =
    "needs a link reference definition, which is block syntax that text handed to the inline parser cannot hold";
constexpr const char* kRawHtml = "raw HTML is shown as text; the expected HTML passes it through as markup";

// Examples that differ, by reason.
const std::map<int, const char*>& expectedDifferences() {
  static const std::map<int, const char*> differences = {
#include "MarkdownCommonMarkDifferences.inc"
  };
  return differences;
}

TEST(MarkdownCommonMarkInline, ExamplesMatchExceptTheListedOnes) {
  const auto examples = readExamples();
  // Stops the test from passing with nothing compared when the examples are not found.
  ASSERT_GT(examples.size(), 300u) << "CommonMark examples not found; set ORVEK_SOURCE_DIR";
  std::vector<int> unexpected;
  std::vector<int> nowMatching;
  for (const auto& ex : examples) {
    std::string markdown = ex.markdown;
    // readExamples ends every line with a line break, so the last one is not part of the example.
    if (!markdown.empty() && markdown.back() == '\n') markdown.pop_back();
    // The examples also use link schemes that the filter would drop, so it is off here.
    const auto parsed = orvek::parseInline(markdown, orvek::InlineParseOptions{.onlySafeLinks = false});
    Flat expected;
    bool same = false;
    std::string ours = parsed ? show(normalizeSpace(flattenRuns(*parsed))) : "<failed>";
    std::string theirs = "<not one paragraph>";
    // An example that fails to parse or is not one paragraph keeps "same" false, and so has to be
    // listed.
    if (parsed && flattenHtml(ex.html, expected)) {
      theirs = show(normalizeSpace(expected));
      same = ours == theirs;
    }
    const bool listed = expectedDifferences().count(ex.number) != 0;
    if (!same && !listed) {
      unexpected.push_back(ex.number);
      ADD_FAILURE() << "example " << ex.number << " (" << ex.section << ")\n  markdown: " << ex.markdown
                    << "  ours:     " << ours << "\n  expected: " << theirs;
    }
    // A listed example that matches fails as well, which keeps the list from holding entries that
    // no longer apply.
    if (same && listed) nowMatching.push_back(ex.number);
  }
  for (int n : nowMatching) ADD_FAILURE() << "example " << n << " now matches: remove it from the list";
}

}  // namespace
