// Argument reading, error objects, the answer's encoding and the listing conventions of the voice tools.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/VoiceTools/VoiceToolHandlers.h"
#include "DrevanKit/APIError.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek;
using namespace orvek::VoiceToolHandlers;

// Pins the rules the voice tools share: which argument values are accepted, how a failure becomes
// an error object and how an answer is written as text. The table tests run one function over many
// inputs and name each row with SCOPED_TRACE, so a failure tells which input broke. Encoded
// answers are compared as whole strings, so the order of keys and the absence of a key are checked
// along with the values. A bad integer or filter falls back to the caller's default, while an
// exception turns into an object with an "error" text and the details known about it.
TEST(VoiceToolIntArg, CoercesWholeNumbersAndWarnsOtherwise) {
  struct Case {
    const char* name;
    const char* argsJSON;  // the arguments object
    std::int64_t expected;
    // An absent argument takes the default silently. One that is present but unusable takes it
    // with a warning.
    bool warns;
  };
  // The value decides what is whole: 7.0 and "1e1" give 7 and 10, while 7.5 falls back to 5 and is
  // not cut to 7. Spaces and tabs around a text are ignored, a line feed is not. Booleans are not
  // read as 0 or 1. A number above the int64 range, such as 18446744073709551615, falls back too;
  // forced into 64 signed bits it would become -1.
  const Case cases[] = {
      {"absent", R"({})", 5, false},
      {"number", R"({"limit":7})", 7, false},
      {"text", R"({"limit":"7"})", 7, false},
      {"text with spaces and tabs", "{\"limit\":\" \\t7 \"}", 7, false},
      {"plus sign", R"({"limit":"+7"})", 7, false},
      {"text 7.0", R"({"limit":"7.0"})", 7, false},
      {"text 1e1", R"({"limit":"1e1"})", 10, false},
      {"number 7.0", R"({"limit":7.0})", 7, false},
      {"negative", R"({"limit":-3})", -3, false},
      {"int64 minimum text", R"({"limit":"-9223372036854775808"})", std::numeric_limits<std::int64_t>::min(), false},
      {"number 7.5", R"({"limit":7.5})", 5, true},
      {"text 7.5", R"({"limit":"7.5"})", 5, true},
      {"seven", R"({"limit":"seven"})", 5, true},
      {"empty text", R"({"limit":""})", 5, true},
      {"null", R"({"limit":null})", 5, true},
      {"array", R"({"limit":[7]})", 5, true},
      {"line feed", R"({"limit":"7\n"})", 5, true},
      {"twenty nines", R"({"limit":"99999999999999999999"})", 5, true},
      {"huge number", R"({"limit":18446744073709551615})", 5, true},
      {"true is no number", R"({"limit":true})", 5, true},
      {"false is no number", R"({"limit":false})", 5, true},
      {"infinity text", R"({"limit":"inf"})", 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log for each row, so the number of lines belongs to that row alone.
    voicetest::LogLines log;
    const auto args = boost::json::parse(c.argsJSON).as_object();
    EXPECT_EQ(intArg(args, "limit", 5, log.sink()), c.expected);
    EXPECT_EQ(log.lines.size(), c.warns ? 1u : 0u);
    // The EXPECT above does not stop the test, so the second condition keeps a missing warning
    // from indexing an empty list.
    if (c.warns && !log.lines.empty()) {
      EXPECT_EQ(log.lines[0].provider, "tools");
      EXPECT_EQ(log.lines[0].level, VoiceLogLevel::warn);
    }
  }
  voicetest::LogLines log;
  intArg(boost::json::parse(R"({"limit":"seven"})").as_object(), "limit", 5, log.sink());
  ASSERT_EQ(log.lines.size(), 1u);
  // The warning gives the key, the raw value without quotes, its JSON type and the default used in
  // its place.
  EXPECT_EQ(log.lines[0].text, "intArg: could not coerce 'limit'=seven (type=string); using default 5");
}

TEST(VoiceToolConventions, TextArgumentsAndControlCharacters) {
  const auto args = boost::json::parse(R"({"a":"","b":" ","c":3,"d":"x"})").as_object();
  // An empty text counts as absent, but a single space is returned as it is, so textArg does not
  // trim. The number 3 is not turned into text either.
  EXPECT_EQ(textArg(args, "a"), std::nullopt);
  EXPECT_EQ(textArg(args, "b"), " ");
  EXPECT_EQ(textArg(args, "c"), std::nullopt);
  EXPECT_EQ(textArg(args, "missing"), std::nullopt);
  EXPECT_EQ(textArg(args, "d"), "x");

  EXPECT_TRUE(containsControlCharacters("a\nb"));
  EXPECT_TRUE(containsControlCharacters("a\tb"));
  EXPECT_TRUE(containsControlCharacters("\x7f"));
  // Bytes C2 85 are one character that Unicode also classes as a control, yet it passes: line
  // feed, tab and DEL are caught above, this one is not.
  EXPECT_FALSE(containsControlCharacters("next\xc2\x85line"));  // U+0085
  EXPECT_FALSE(containsControlCharacters(""));
  EXPECT_FALSE(containsControlCharacters("plain/path"));
}

TEST(VoiceToolConventions, ApiErrorObjects) {
  // apiErrorJSON takes an exception_ptr, the form in which a catch block can pass on whatever it
  // caught. Fields a row does not name keep their defaults and so count as not known.
  auto http = [](DrevanKit::HTTPFailureDetails d) {
    return std::make_exception_ptr(DrevanKit::APIError::httpFailure(std::move(d)));
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    // Null means that the expected answer is put together in the loop from the error's own
    // description.
    const char* expected;
  };
  // Only known details get a key, and an empty trace ID is left out like a missing one. A body
  // equal to the server's message is not repeated, while a body without a message appears under
  // "body" and stays out of the error text. An exception of another type gives just its what()
  // text.
  const Case cases[] = {
      {"bare 404 with request", http({.statusCode = 404, .requestURL = "http://h/x", .method = "POST"}),
       R"({"error":"send_message failed: HTTP 404","http_status":404,"request_method":"POST","request_url":"http://h/x"})"},
      {"body equal to message", http({.statusCode = 403, .traceID = "t1", .serverMessage = "nope", .bodySnippet = "nope"}),
       R"({"error":"send_message failed: HTTP 403: nope","http_status":403,"server_message":"nope","trace_id":"t1"})"},
      {"body without message", http({.statusCode = 500, .traceID = "", .bodySnippet = "oops"}),
       R"({"body":"oops","error":"send_message failed: HTTP 500","http_status":500})"},
      {"other API error", std::make_exception_ptr(DrevanKit::APIError::noData()),
       nullptr},
      {"plain error", std::make_exception_ptr(std::runtime_error("connection refused")),
       R"({"error":"send_message failed: connection refused"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = jsonText(apiErrorJSON("send_message failed", c.error));
    if (c.expected) {
      EXPECT_EQ(text, c.expected);
    } else {
      // Comparing with errorJSON leaves the wording of the description free to change, and shows
      // that an API error without an HTTP status adds no further keys.
      EXPECT_EQ(text, jsonText(errorJSON("send_message failed: " + DrevanKit::APIError::noData().errorDescription())));
    }
  }
}

TEST(VoiceToolConventions, EncodingSortsKeysCompactly) {
  boost::json::object o;
  // Boost.JSON keeps keys in the order of insertion, so zeta would come first without sorting. The
  // nested object is filled out of order as well, to show that sorting reaches every level.
  o["zeta"] = 1;
  o["alpha"] = boost::json::object{{"b", true}, {"a", "é/x"}};
  // This is 2^53 + 1, which a double cannot hold; passing through one would give 9007199254740992.
  o["big"] = std::int64_t{9007199254740993};
  EXPECT_EQ(jsonText(o), R"({"alpha":{"a":"é/x","b":true},"big":9007199254740993,"zeta":1})");
  boost::json::object bad;
  // The bytes FF and FE never occur in UTF-8. Such a text replaces the whole answer with a fixed
  // error, which is itself valid JSON.
  bad["error"] = std::string("\xff\xfe");
  EXPECT_EQ(jsonText(bad), R"({"error":"unencodable result"})");
  EXPECT_EQ(std::string(kUnencodableResult).size(), 30u);
  // The raw string needs the extra x delimiter because the text contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  EXPECT_EQ(notReadyShortError("box", "starting"), R"x({"error":"VM 'box' is not ready yet (status=starting)"})x");
  EXPECT_EQ(jsonText(unreachableVMError("Box")),
            R"({"error":"unknown or unreachable VM 'Box'; call list_vms or refresh_vms to see the current set","vm_name":"Box"})");
}

TEST(VoiceToolConventions, TriFilterWords) {
  struct Case {
    // The value is written as JSON, so a string row carries its own quotes: "1" in quotes is a
    // text, a bare 1 is a number.
    const char* json;  // the value, or nullptr for absent
    TriFilter expected;
  };
  // Words are matched whatever their case but are not trimmed, so " yes" is not recognised. An
  // empty text means any, while an absent argument takes the default. Of the numbers, 1 is yes and
  // 0.0 is no.
  const Case cases[] = {
      {nullptr, TriFilter::no}, {R"("")", TriFilter::any},   {R"("ALL")", TriFilter::any},
      {R"("YES")", TriFilter::yes}, {R"("True")", TriFilter::yes}, {R"("Only")", TriFilter::yes},
      {R"("1")", TriFilter::yes},   {R"("Hide")", TriFilter::no},  {R"("FALSE")", TriFilter::no},
      {R"("maybe")", TriFilter::no}, {R"(" yes")", TriFilter::no}, {"true", TriFilter::yes},
      {"false", TriFilter::no},      {"1", TriFilter::yes},        {"0.0", TriFilter::no},
      {"2", TriFilter::no},          {"null", TriFilter::no},      {"[]", TriFilter::no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "absent");
    if (!c.json) {
      EXPECT_EQ(triFilterArg(nullptr, TriFilter::no), c.expected);
      continue;
    }
    const auto value = boost::json::parse(c.json);
    EXPECT_EQ(triFilterArg(&value, TriFilter::no), c.expected);
  }
  const auto maybe = boost::json::value("maybe");
  // The table uses "no" as its default, where a fallback and a real "no" look alike. With "any" as
  // the default, the fallback for an unknown word can be told apart.
  EXPECT_EQ(triFilterArg(&maybe, TriFilter::any), TriFilter::any);
}

TEST(VoiceToolConventions, ConversationObjectsAndUTCDates) {
  // Berlin is one hour ahead of UTC in March, so a local time would show 15:05:09 in place of
  // 14:05:09.
  voicetest::ScopedTimeZone berlin("Europe/Berlin");
  ConversationSummary s;
  s.conversationID = "c1";
  s.createdAt = platform::Instant::fromUnix(1740837909);  // 2025-03-01T14:05:09Z
  s.updatedAt = platform::Instant::fromUnix(1740837909.75);
  s.working = true;
  struct Case {
    const char* name;
    std::optional<std::string> slug;
    std::optional<std::string> model;
    const char* expected;
  };
  // An empty slug gives no title, but an empty model is still written; only a missing model leaves
  // its key out.
  const Case cases[] = {
      {"empty slug, no model", "", std::nullopt,
       R"({"archived":false,"conversation_id":"c1","created_at":"2025-03-01T14:05:09Z","updated_at":"2025-03-01T14:05:09Z","vm_name":"box","working":true})"},
      {"slug, empty model", "fix-build", "",
       R"({"archived":false,"conversation_id":"c1","created_at":"2025-03-01T14:05:09Z","model":"","title":"fix-build","updated_at":"2025-03-01T14:05:09Z","vm_name":"box","working":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.slug = c.slug;
    s.model = c.model;
    EXPECT_EQ(jsonText(conversationJSON(s, "box")), c.expected);
  }
  EXPECT_EQ(isoDate(platform::Instant::fromUnix(0)), "1970-01-01T00:00:00Z");
  // Times before 1970 also go down to the whole second: -1.5 becomes -2, which is 23:59:58.
  // Cutting toward zero would give -1 and 23:59:59.
  EXPECT_EQ(isoDate(platform::Instant::fromUnix(-1.5)), "1969-12-31T23:59:58Z");
}
