/*
 * Runs event-stream bytes through SSELineSplitter and SSEDataParser and compares the payloads that
 * come out. The splitter turns bytes into lines, the parser collects the data lines, and a blank
 * line releases them as one payload. One table is fed both byte by byte and in chunks, so the two
 * forms of push must agree wherever the input is cut. The last test lowers the size caps to a few
 * bytes and checks the exact point at which buffering fails.
 */
#include "DrevanWire/SSE.h"

#include <gtest/gtest.h>

using namespace DrevanWire;

using DrevanWire::SSEDataParser;
using DrevanWire::SSELineSplitter;

namespace {

// Feeds the chunks through a splitter and a parser the way a stream reader does, finishing at the end.
std::vector<std::string> payloadsOf(const std::vector<std::string>& chunks) {
  SSELineSplitter splitter;
  SSEDataParser parser;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (char c : chunk) {
      if (auto line = splitter.push(static_cast<std::uint8_t>(c))) {
        if (auto payload = parser.consume(*line)) out.push_back(*payload);
      }
    }
  }
  // The splitter has to finish before the parser. For an unterminated "data: a" it hands over the
  // last line here, and parser.finish() then releases "a"; in the other order that payload would
  // be lost.
  if (auto line = splitter.finish()) {
    if (auto payload = parser.consume(*line)) out.push_back(*payload);
  }
  if (auto payload = parser.finish()) out.push_back(*payload);
  return out;
}

// The same through the chunk form of push.
std::vector<std::string> payloadsOfChunks(const std::vector<std::string>& chunks) {
  SSELineSplitter splitter;
  SSEDataParser parser;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    // The callback runs once per completed line, which may be no times or several for one chunk. A
    // partial line stays in the splitter until a later chunk ends it.
    splitter.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                  [&](std::string&& line) {
                    if (auto payload = parser.consume(line)) out.push_back(*payload);
                  });
  }
  if (auto line = splitter.finish()) {
    if (auto payload = parser.consume(*line)) out.push_back(*payload);
  }
  if (auto payload = parser.finish()) out.push_back(*payload);
  return out;
}

}  // namespace

TEST(SSE, PayloadsFromByteStreams) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V chunks;
    V payloads;
  };
  // A CR ends a line at once, and an LF right after it is swallowed. In the mixed row a, b and c
  // end with CR LF, CR and LF; the lone CR is then a blank line that releases "a\nb\nc", and the
  // final LF releases "d". In the invalid UTF-8 row the stray byte and the cut-off two-byte
  // sequence each become one U+FFFD. Its literals are split before the b because b is a hex digit
  // and would otherwise extend the \x escape.
  const Case cases[] = {
      {"one space removed", {"data: a\n\n"}, {"a"}},
      {"no space", {"data:a\n\n"}, {"a"}},
      {"second space stays", {"data:  a\n\n"}, {" a"}},
      {"multi-line", {"data: a\ndata: b\n\n"}, {"a\nb"}},
      {"empty payload is present", {"data:\n\n"}, {""}},
      {"blank line alone", {"\n\n"}, {}},
      {"fields and comments ignored", {": comment\nevent: x\nid: 7\nretry: 100\n\n"}, {}},
      {"event name dropped", {"event: x\ndata: y\n\n"}, {"y"}},
      {"no colon", {"data a\n\n"}, {}},
      {"upper-case field", {"Data: a\n\n"}, {}},
      {"leading blank", {" data: a\n\n"}, {}},
      {"CRLF", {"data: a\r\n\r\n"}, {"a"}},
      {"CR", {"data: a\r\r"}, {"a"}},
      {"mixed line ends", {"data: a\r\ndata: b\rdata: c\n\rdata: d\r\n\n"}, {"a\nb\nc", "d"}},
      {"CR LF split across chunks", {"data: a\r", "\ndata: b\r", "\n\r", "\n"}, {"a\nb"}},
      {"CR CR ends the event", {"data: a\r\rdata: b\n\n"}, {"a", "b"}},
      {"LF LF ends the event", {"data: a\n\ndata: b\n\n"}, {"a", "b"}},
      {"unterminated last line", {"data: a"}, {"a"}},
      {"no blank line at the end", {"data: a\n"}, {"a"}},
      {"byte by byte", {"d", "a", "t", "a", ":", " ", "x", "\r", "\n", "\r", "\n"}, {"x"}},
      {"invalid UTF-8 repaired", {"data: a\xff" "b\xe2\x82\n\n"}, {"a\xef\xbf\xbd" "b\xef\xbf\xbd"}},
      {"valid UTF-8 kept", {"data: \xc3\xa9\xe2\x82\xac\n\n"}, {"\xc3\xa9\xe2\x82\xac"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payloadsOf(c.chunks), c.payloads) << c.name;
    EXPECT_EQ(payloadsOfChunks(c.chunks), c.payloads) << c.name << " (chunked)";
  }
}

TEST(SSE, SplitterAndParserDirectly) {
  // The static form also returns the last line, "d", though nothing ends it.
  EXPECT_EQ(SSELineSplitter::lines(std::string_view("a\r\nb\rc\n\nd")),
            (std::vector<std::string>{"a", "b", "c", "", "d"}));
  // The lines after the blank one are joined to "2\n3" and released at the end of input without a
  // closing blank line.
  EXPECT_EQ(SSEDataParser::payloads({"data: 1", "", "data: 2", "data: 3"}), (std::vector<std::string>{"1", "2\n3"}));

  SSELineSplitter splitter;
  // The line is returned at the CR without waiting for the next byte, so an event that ends in CR
  // is not held back. sawCR records that a following LF belongs to the same line end.
  EXPECT_EQ(splitter.push('\r'), std::optional<std::string>(""));
  EXPECT_TRUE(splitter.sawCR);
  EXPECT_FALSE(splitter.push('\n').has_value());  // the LF of CR LF
  EXPECT_FALSE(splitter.sawCR);
  EXPECT_EQ(splitter.push('\n'), std::optional<std::string>(""));  // a second LF is its own line end
  // With nothing buffered, finish() reports no line and not an empty one, which the parser would
  // take for the end of an event.
  EXPECT_FALSE(splitter.finish().has_value());

  // The buffers keep their storage across events.
  for (char c : std::string(1000, 'x')) splitter.push(static_cast<std::uint8_t>(c));
  // Read while the 1000 bytes are still buffered. If ending the line moved the buffer out instead
  // of leaving its storage in place, the later comparison would fail.
  std::size_t capacity = splitter.buf.capacity();
  splitter.push('\n');
  EXPECT_TRUE(splitter.buf.empty());
  EXPECT_EQ(splitter.buf.capacity(), capacity);
  EXPECT_FALSE(splitter.sawCR);
}

// A stream that never ends a line, or never ends an event, fails once the cap is passed instead of growing without
// limit; everything up to the cap is still accepted, and a finished event resets the count.
TEST(SSE, BufferedBytesAreCapped) {
  auto span = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto ignore = [](std::string&&) {};

  SSELineSplitter chunked;
  // The cap counts the bytes of one line across chunks, without its line end: 5 + 3 reaches 8 and
  // passes. The count then starts again, and 4 + 5 makes 9 and throws.
  chunked.maxLineBytes = 8;
  chunked.push(span("12345"), ignore);
  chunked.push(span("678\n"), ignore);  // exactly at the cap, then the line ends
  chunked.push(span("abcd"), ignore);
  EXPECT_THROW(chunked.push(span("efghi"), ignore), DrevanWire::SSEBufferOverflow);

  SSELineSplitter bytewise;
  bytewise.maxLineBytes = 3;
  // Three bytes fill the cap and are accepted; the fourth is the first to throw.
  for (char c : std::string("abc")) EXPECT_FALSE(bytewise.push(static_cast<std::uint8_t>(c)));
  EXPECT_THROW(bytewise.push(static_cast<std::uint8_t>('d')), DrevanWire::SSEBufferOverflow);

  SSEDataParser parser;
  // The newline that joins two data lines counts too: 4 + 1 + 4 is 9. The blank line releases that
  // event and resets the count, so the second event again reaches 9 before one more data line
  // overflows it.
  parser.maxDataBytes = 9;  // "abcd\nefgh" is nine bytes
  EXPECT_FALSE(parser.consume("data: abcd"));
  EXPECT_FALSE(parser.consume("data: efgh"));
  EXPECT_EQ(parser.consume(""), std::optional<std::string>("abcd\nefgh"));
  EXPECT_FALSE(parser.consume("data: abcd"));
  EXPECT_FALSE(parser.consume("data: efgh"));
  // The exception is caught by hand because its message must also name the cap that was in force.
  try {
    parser.consume("data: i");
    FAIL() << "expected an overflow";
  } catch (const DrevanWire::SSEBufferOverflow& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 9 bytes"), std::string::npos) << e.what();
  }
  EXPECT_EQ(DrevanWire::kSSEMaxBufferedBytes, 64u * 1024u * 1024u);
}
