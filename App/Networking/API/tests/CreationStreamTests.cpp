// The creation stream's reader: fields, events, base64 output, line ends, bounds, and the same events whatever the
// chunking of the bytes.

#include <gtest/gtest.h>

#include "App/Networking/API/CreationStream.h"
#include "DrevanWire/SSE.h"

using namespace orvek;

using orvek::CreationStreamEvent;
using orvek::CreationStreamReader;

namespace {

std::vector<CreationStreamEvent> readAll(std::string_view bytes, bool finish = true) {
  std::vector<CreationStreamEvent> events;
  CreationStreamReader reader([&](CreationStreamEvent&& e) { events.push_back(std::move(e)); });
  reader.push(bytes);
  if (finish) reader.finish();
  return events;
}

CreationStreamEvent out(std::string_view bytes) { return CreationStreamEvent::output(std::string(bytes)); }

std::string base64(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

struct StreamCase {
  const char* name;
  std::string bytes;
  std::vector<CreationStreamEvent> events;
};

TEST(CreationStreamReaderTest, EventsFromLines) {
  const std::string hello = base64("hello \x1b[1mworld\x1b[0m\r\n");
  const std::vector<StreamCase> cases = {
      {"default event decodes base64", "data: " + hello + "\n\n", {out("hello \x1b[1mworld\x1b[0m\r\n")}},
      {"no space after the colon", "data:" + base64("ab") + "\n\n", {out("ab")}},
      {"two spaces keep one", "event: done\ndata:  ok\n\n", {CreationStreamEvent::done(" ok")}},
      {"a leading tab stays", "event: done\ndata:\tok\n\n", {CreationStreamEvent::done("\tok")}},
      {"base64 over two data lines is dropped", "data: " + base64("abc") + "\ndata: " + base64("def") + "\n\n", {}},
      {"base64 with a blank is dropped", "data: YWJj ZGVm\n\n", {}},
      {"base64 without padding is dropped", "data: YWI\n\n", {}},
      {"empty payload is empty output", "data:\n\n", {out("")}},
      {"done", "event: done\ndata: VM ready\n\n", {CreationStreamEvent::done("VM ready")}},
      {"fail without a space, name trimmed", "event:fail \t\ndata: no capacity\n\n",
       {CreationStreamEvent::failed("no capacity")}},
      {"fail with two data lines", "event: fail\ndata: one\ndata: two\n\n", {CreationStreamEvent::failed("one\ntwo")}},
      {"event names are case-sensitive", "event: Done\ndata: x\n\n", {}},
      {"comments and other fields change nothing",
       ": keep-alive\nid: 7\nretry: 100\nhello\nevent: done\n: c\nid: 8\ndata: ok\n\n",
       {CreationStreamEvent::done("ok")}},
      {"a name without data delivers nothing and does not carry over",
       "event: done\n\ndata: " + base64("x") + "\n\n", {out("x")}},
      {"another name is dropped, the next default event decodes",
       "event: progress\ndata: 50%\n\ndata: " + base64("y") + "\n\n", {out("y")}},
      {"CR LF line ends", "event: done\r\ndata: ok\r\n\r\n", {CreationStreamEvent::done("ok")}},
      {"a CR inside a line stays", "event: done\ndata: a\rb\n\n", {CreationStreamEvent::done("a\rb")}},
      {"invalid UTF-8 is repaired", "event: fail\ndata: \xff!\n\n", {CreationStreamEvent::failed("\xef\xbf\xbd!")}},
      {"last event without its empty line", "event: done\ndata: end\n", {CreationStreamEvent::done("end")}},
      {"last line without a line feed", "event: done\ndata: end", {CreationStreamEvent::done("end")}},
      {"a CR at the very end stays", "event: done\ndata: end\r", {CreationStreamEvent::done("end\r")}},
      {"several events in order",
       "data: " + base64("1") + "\n\ndata: " + base64("2") + "\n\nevent: done\ndata: fin\n\n",
       {out("1"), out("2"), CreationStreamEvent::done("fin")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(c.bytes), c.events) << c.name;
  }
}

TEST(CreationStreamReaderTest, SplitAtEveryByteGivesTheSameEvents) {
  const std::string bytes = ": hi\r\ndata: " + base64("out\x01\x02") + "\r\n\r\nevent: fail\ndata: x\r\ndata: y\n\n" +
                            "event: done\ndata: last\r";
  const auto whole = readAll(bytes);
  ASSERT_EQ(whole.size(), 3u);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::vector<CreationStreamEvent> events;
    CreationStreamReader reader([&](CreationStreamEvent&& e) { events.push_back(std::move(e)); });
    std::int64_t counted = reader.push(std::string_view(bytes).substr(0, cut));
    counted += reader.push(std::string_view(bytes).substr(cut));
    counted += reader.finish();
    EXPECT_EQ(events, whole) << "cut at " << cut;
    EXPECT_EQ(counted, static_cast<std::int64_t>(bytes.size())) << "cut at " << cut;
  }
  // And one byte at a time.
  std::vector<CreationStreamEvent> events;
  CreationStreamReader reader([&](CreationStreamEvent&& e) { events.push_back(std::move(e)); });
  for (char c : bytes) reader.push(std::string_view(&c, 1));
  reader.finish();
  EXPECT_EQ(events, whole);
}

TEST(CreationStreamReaderTest, EventsArriveAsTheirEmptyLineIsRead) {
  std::vector<CreationStreamEvent> events;
  CreationStreamReader reader([&](CreationStreamEvent&& e) { events.push_back(std::move(e)); });
  EXPECT_EQ(reader.push("event: done\ndata: ok\n"), 21);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(reader.push("\nda"), 1);
  EXPECT_EQ(events, std::vector{CreationStreamEvent::done("ok")});
  EXPECT_EQ(reader.finish(), 2);  // "da" is no field
  EXPECT_EQ(events.size(), 1u);
}

TEST(CreationStreamReaderTest, LinesAndEventsAreBounded) {
  std::vector<CreationStreamEvent> events;
  auto sink = [&](CreationStreamEvent&& e) { events.push_back(std::move(e)); };
  {
    CreationStreamReader reader(sink, 16);
    EXPECT_NO_THROW(reader.push("data: 0123456789\n"));  // 16 bytes without the line feed
    EXPECT_THROW(reader.push("data: 0123456789A"), DrevanWire::SSEBufferOverflow);
  }
  {
    CreationStreamReader reader(sink, 16);
    reader.push("event: fail\ndata: 12345678\n");
    EXPECT_THROW(reader.push("data: 12345678\n"), DrevanWire::SSEBufferOverflow);  // 8 + 1 + 8 bytes of payload
  }
  {
    // The limit is per event: many small events in a row are fine.
    CreationStreamReader reader(sink, 16);
    for (int i = 0; i < 100; ++i) reader.push("event: done\ndata: 12345678\n\n");
    EXPECT_EQ(events.size(), 100u);
  }
}

TEST(CreationStreamReaderTest, StrictBase64) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},         {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")}, {"YQ", std::nullopt},       {"YQ=", std::nullopt},
      {"Y===", std::nullopt},      {"YW=j", std::nullopt},      {"YW\nJj", std::nullopt},
      {"YWJj ", std::nullopt},     {"YW-j", std::nullopt},      {"////", std::string("\xff\xff\xff")},
  };
  for (const auto& c : cases) {
    auto got = CreationStreamReader::strictBase64(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->toStdString(), *c.bytes) << c.text;
    }
  }
}

}  // namespace
