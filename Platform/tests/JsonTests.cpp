/*
 * Tests the JSON layer in both directions: parsing text, decoding it into structs, and writing
 * values back. Small structs with hand-written fromJson and toJson functions stand for typical
 * callers, and captureError turns a thrown JsonError into a value whose kind and path can be
 * compared. Much of the weight is on numbers, which must stay exact, fail clearly when out of
 * range and be writable again. The last test runs the same texts through two parsers and requires
 * them to agree.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace jsontest {

// A missing or null key fails for the required members and leaves the optional ones empty. Without
// a date rule in the options, created_at is a number of seconds since the reference date.
struct Message {
  std::string id;
  std::int64_t sequence = 0;
  std::optional<std::string> note;
  std::optional<bool> flag;
  platform::Instant createdAt;
  friend void fromJson(const platform::JsonValue& json, Message& out) {
    auto o = json.object();
    out.id = o.required<std::string>("id");
    out.sequence = o.required<std::int64_t>("sequence");
    out.note = o.optional<std::string>("note");
    out.flag = o.optional<bool>("flag");
    out.createdAt = o.required<platform::Instant>("created_at");
  }
};

// The list elements decode through the fromJson of Message, and an error inside one gains the list
// key and index in front of its path, as in messages[3].created_at.
struct Page {
  std::vector<Message> messages;
  std::optional<std::uint64_t> cursor;
  friend void fromJson(const platform::JsonValue& json, Page& out) {
    auto o = json.object();
    out.messages = o.required<std::vector<Message>>("messages");
    out.cursor = o.optional<std::uint64_t>("cursor");
  }
};

struct Request {
  std::string message;
  std::optional<std::string> model;
  std::optional<std::int64_t> count;
  friend boost::json::value toJson(const Request& r) {
    // Setting an empty optional adds no key, so the written object has no nulls for absent fields.
    // Keys come out in the order of these calls.
    return platform::JsonObjectBuilder().set("message", r.message).set("model", r.model).set("count", r.count).build();
  }
};

}  // namespace jsontest

using platform::JsonError;

namespace {

template <class F>
JsonError captureError(F&& f) {
  try {
    f();
  } catch (const JsonError& e) {
    return e;
  }
  // Recording the failure here matters because the value returned below would satisfy the table
  // row that expects a syntax error with an empty path.
  ADD_FAILURE() << "no JsonError was thrown";
  return JsonError(JsonError::Kind::syntax, "", "none");
}

}  // namespace

TEST(JsonDecode, OptionalMembersAbsentWhenMissingOrNullAndUnknownKeysIgnored) {
  auto m = platform::decodeJson<jsontest::Message>(
      R"({"id":"a","sequence":7,"note":null,"created_at":12.5,"extra":{"deep":[1,2]}})");
  EXPECT_EQ(m.id, "a");
  EXPECT_EQ(m.sequence, 7);
  EXPECT_FALSE(m.note.has_value());
  EXPECT_FALSE(m.flag.has_value());
  EXPECT_EQ(m.createdAt, platform::Instant::fromReference(12.5));

  auto m2 = platform::decodeJson<jsontest::Message>(
      R"({"id":"b","sequence":1,"note":"n","flag":false,"created_at":0})");
  // Both must be present before they are dereferenced below. The flag is present and false, which
  // is different from absent.
  ASSERT_TRUE(m2.note && m2.flag);
  EXPECT_EQ(*m2.note, "n");
  EXPECT_FALSE(*m2.flag);
}

// Positions count from 0, so the fourth message is messages[3]. The kinds split by cause: a string
// for a number is a type mismatch, while a number that does not fit the member is corrupted data,
// be it 9223372036854775808 for int64, 1.5 for an integer or -1 for an unsigned one. An optional
// member forgives absence and null, but not a wrong type.
TEST(JsonDecode, ErrorsCarryTheCodingPath) {
  struct Case {
    const char* json;
    JsonError::Kind kind;
    const char* path;
  };
  const Case cases[] = {
      // Wrong type deep inside a list.
      {R"({"messages":[{"id":"a","sequence":1,"created_at":0},{"id":"b","sequence":2,"created_at":0},
          {"id":"c","sequence":3,"created_at":0},{"id":"d","sequence":4,"created_at":"x"}]})",
       JsonError::Kind::typeMismatch, "messages[3].created_at"},
      // A wrong type under an optional key still fails.
      {R"({"messages":[{"id":"a","sequence":1,"created_at":0,"note":5}]})", JsonError::Kind::typeMismatch,
       "messages[0].note"},
      // Missing required key.
      {R"({"messages":[{"id":"a","created_at":0}]})", JsonError::Kind::keyNotFound, "messages[0].sequence"},
      // Null under a required key.
      {R"({"messages":[{"id":null,"sequence":1,"created_at":0}]})", JsonError::Kind::valueNotFound,
       "messages[0].id"},
      // A null element of a list of values.
      {R"({"messages":[null]})", JsonError::Kind::valueNotFound, "messages[0]"},
      // Not an object at the root.
      {R"([1])", JsonError::Kind::typeMismatch, ""},
      // Too large for int64.
      {R"({"messages":[{"id":"a","sequence":9223372036854775808,"created_at":0}]})",
       JsonError::Kind::dataCorrupted, "messages[0].sequence"},
      // A fraction where an integer is expected.
      {R"({"messages":[{"id":"a","sequence":1.5,"created_at":0}]})", JsonError::Kind::dataCorrupted,
       "messages[0].sequence"},
      // Negative for an unsigned member.
      {R"({"messages":[],"cursor":-1})", JsonError::Kind::dataCorrupted, "cursor"},
      // Malformed text.
      {R"({"messages":[)", JsonError::Kind::syntax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    JsonError e = captureError([&] { platform::decodeJson<jsontest::Page>(c.json); });
    EXPECT_EQ(e.kind(), c.kind) << e.what();
    EXPECT_EQ(e.codingPath(), c.path) << e.what();
  }
}

// 9007199254740993 is 2^53 + 1 and would come back as 9007199254740992 if it passed through a
// double. 4.0 is accepted as 4 because nothing is lost, unlike 1.5 in the error table.
TEST(JsonDecode, IntegersStayExact) {
  auto p = platform::decodeJson<jsontest::Page>(
      R"({"messages":[{"id":"a","sequence":9007199254740993,"created_at":0},
                      {"id":"b","sequence":-9223372036854775808,"created_at":0},
                      {"id":"c","sequence":9223372036854775807,"created_at":0},
                      {"id":"d","sequence":4.0,"created_at":0}],
          "cursor":18446744073709551615})");
  ASSERT_EQ(p.messages.size(), 4u);
  EXPECT_EQ(p.messages[0].sequence, 9007199254740993LL);
  EXPECT_EQ(p.messages[1].sequence, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(p.messages[2].sequence, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.messages[3].sequence, 4);
  EXPECT_EQ(p.cursor, std::numeric_limits<std::uint64_t>::max());

  // Narrow integer types are range-checked.
  EXPECT_EQ(platform::decodeJson<int>("2147483647"), 2147483647);
  // One more than the largest int must throw; a plain narrowing would wrap it to a negative
  // number.
  EXPECT_THROW(platform::decodeJson<int>("2147483648"), JsonError);

  // And they survive an encode.
  jsontest::Request r{"m", std::nullopt, 9007199254740993LL};
  EXPECT_EQ(platform::encodeJson(r), R"({"message":"m","count":9007199254740993})");
}

// Numbers with a fraction or an exponent read as the nearest double, or as zero below the smallest one; a number
// above the largest double fails the parse with a clear error instead of turning into infinity (or, for "0e808",
// NaN), which no JSON writer could put back.
// A value parsed into a given storage keeps it: the tree is not copied onto the heap on its way out of the parser.
TEST(JsonParse, ValueKeepsTheStorageItWasParsedInto) {
  // The resource is declared before the value, so it is destroyed after it. The order matters
  // because the value's memory belongs to the resource.
  boost::json::monotonic_resource resource;
  const auto value = platform::parseJson(R"({"vms":[{"vm_name":"a","tags":["x"]}],"n":1})", &resource);
  EXPECT_EQ(value.storage().get(), &resource);
  EXPECT_EQ(value.as_object().at("vms").as_array()[0].as_object().at("vm_name").as_string(), "a");
  // Nested values must sit in the same storage as the root, or part of the tree would have been
  // copied out.
  EXPECT_EQ(value.as_object().at("vms").storage().get(), &resource);
  // Without one, the default storage.
  EXPECT_EQ(platform::parseJson("[1]").storage().get(), boost::json::storage_ptr().get());
}

// The comparison is exact, so an answer one unit off in the last place fails. Below the normal
// range, 4e-320 keeps only the few digits a subnormal can hold, and 1e-400 becomes 0. The
// thirty-digit integer is too large for uint64 and so is read as a double.
TEST(JsonParse, NumbersAreExactAndAlwaysWritableAgain) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"6.934698245112694E276", 6.9346982451126944e+276},  // Boost 1.81 alone is one unit off on these three
      {"8.383658838626809E-78", 8.3836588386268093e-78},
      {"-7.803913958627244E173", -7.8039139586272442e+173},
      {"2.2250738585072011e-308", 2.2250738585072009e-308},
      {"0e808", 0.0},
      {"0.0e-999", 0.0},
      {"1e-400", 0.0},
      {"4e-320", 3.999955468730732e-320},
      {"123456789012345678901234567890", 1.2345678901234568e+29},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto v = platform::parseJson(c.text);
    ASSERT_TRUE(v.is_double()) << c.text;
    EXPECT_EQ(v.get_double(), c.value) << c.text;
    EXPECT_NO_THROW(platform::writeJson(v)) << c.text;
  }
  // Negative zero compares equal to zero, so the sign has to be checked separately.
  EXPECT_TRUE(std::signbit(platform::parseJson("-1e-400").get_double()));
  // The exact reading must also reach numbers inside arrays and objects, not just one at the root.
  auto nested = platform::parseJson(R"({"a":[1.5,{"b":6.934698245112694E276}]})");
  EXPECT_EQ(nested.at("a").at(1).at("b").get_double(), 6.9346982451126944e+276);

  // The last text overflows by its digits alone: a 1 with 400 zeros and no exponent.
  const std::vector<std::string> overflowingTexts = {"1e400", "-1e400", "[1, {\"v\": 2e308}]",
                                                     "1" + std::string(400, '0') + ".5"};
  for (const std::string& overflowing : overflowingTexts) {
    try {
      platform::parseJson(overflowing);
      FAIL() << overflowing;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.kind(), JsonError::Kind::syntax);
      EXPECT_NE(std::string(e.what()).find("too large for a double"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(platform::tryParseJson(overflowing)) << overflowing;
  }
  // Other syntax errors keep their own text.
  EXPECT_FALSE(platform::tryParseJson("[1,"));
  // Anything but white space after the first value makes the whole text invalid.
  EXPECT_FALSE(platform::tryParseJson("1 2"));
  EXPECT_EQ(platform::parseJson(" [true, null, \"x\", -3, 18446744073709551615] ").as_array().size(), 5u);
}

TEST(JsonDecode, DateRuleIsTheDecodersSetting) {
  platform::JsonDecodeOptions options;
  // The rule replaces the usual reading of dates as numbers, so created_at may be a string here.
  // It receives the JSON value itself and can fail through it, which lets the error carry the path
  // of that value.
  options.dateRule = [](const platform::JsonValue& v) -> platform::Instant {
    auto s = v.stringView();
    if (s != "epoch") v.failDataCorrupted("Cannot decode date: " + std::string(s));
    return platform::Instant::fromUnix(0);
  };
  auto m = platform::decodeJson<jsontest::Message>(R"({"id":"a","sequence":1,"created_at":"epoch"})", options);
  EXPECT_EQ(m.createdAt, platform::Instant::fromUnix(0));

  // The date sits inside a list element, so this shows that the options travel down to nested
  // values and that the rule's own message is kept.
  JsonError e = captureError([&] {
    platform::decodeJson<jsontest::Page>(R"({"messages":[{"id":"a","sequence":1,"created_at":"later"}]})", options);
  });
  EXPECT_EQ(e.kind(), JsonError::Kind::dataCorrupted);
  EXPECT_EQ(e.description(), "Cannot decode date: later");
  EXPECT_EQ(e.codingPath(), "messages[0].created_at");
}

// Malformed text and well-formed text that lacks required keys both end as an empty optional, so a
// caller cannot tell the two apart.
TEST(JsonDecode, TryDecodeTurnsFailureIntoAbsence) {
  EXPECT_FALSE(platform::tryDecodeJson<jsontest::Message>("{").has_value());
  EXPECT_FALSE(platform::tryDecodeJson<jsontest::Message>(R"({"id":"a"})").has_value());
  EXPECT_TRUE(platform::tryDecodeJson<std::vector<std::string>>(R"(["a","b"])").has_value());
  EXPECT_FALSE(platform::tryParseJson("nope").has_value());
  // Deep nesting is fine (well past Boost's default limit of 32 levels).
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto nested = platform::tryParseJson(deep);
  ASSERT_TRUE(nested.has_value());
  // Writing must cope with the same 200 levels as parsing and give back the identical text.
  EXPECT_EQ(platform::writeJson(*nested), deep);
  // Invalid UTF-8 inside a string is not JSON.
  EXPECT_FALSE(platform::tryParseJson("\"\xff\"").has_value());
}

TEST(JsonWrite, AbsentFieldsAreLeftOut) {
  EXPECT_EQ(platform::encodeJson(jsontest::Request{"hi", std::nullopt, std::nullopt}), R"({"message":"hi"})");
  EXPECT_EQ(platform::encodeJson(jsontest::Request{"hi", std::string("m1"), 3}),
            R"({"message":"hi","model":"m1","count":3})");
}

// Without sorting, keys keep the order of the input; with it, nested objects are sorted too, so
// "a" comes before "z" inside the list. The pretty form indents by two spaces, puts a space on
// both sides of the colon and keeps empty containers on one line.
TEST(JsonWrite, FormsAndEscapes) {
  auto value = platform::parseJson(R"({"b":[1,{"z":null,"a":"x/y"}],"a":true,"c":{},"d":[]})");
  struct Case {
    platform::JsonWriteOptions options;
    const char* expected;
  };
  const Case cases[] = {
      {{}, R"({"b":[1,{"z":null,"a":"x\/y"}],"a":true,"c":{},"d":[]})"},
      {{.sortedKeys = true}, R"({"a":true,"b":[1,{"a":"x\/y","z":null}],"c":{},"d":[]})"},
      {{.sortedKeys = true, .withoutEscapingSlashes = true}, R"({"a":true,"b":[1,{"a":"x/y","z":null}],"c":{},"d":[]})"},
      {{.prettyPrinted = true, .sortedKeys = true, .withoutEscapingSlashes = true},
       "{\n  \"a\" : true,\n  \"b\" : [\n    1,\n    {\n      \"a\" : \"x/y\",\n      \"z\" : null\n    }\n  ],\n"
       "  \"c\" : {},\n  \"d\" : []\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::writeJson(value, c.options), c.expected);
  }

  std::string literal;
  platform::appendJsonStringLiteral(literal, std::string("q\"b\\n\n\r\t\b\f\x01\x1f\xc3\xa9", 14));
  EXPECT_EQ(literal, "\"q\\\"b\\\\n\\n\\r\\t\\b\\f\\u0001\\u001f\xc3\xa9\"");
  // Escaped text reads back to the same string.
  EXPECT_EQ(platform::decodeJson<std::string>(literal), std::string("q\"b\\n\n\r\t\b\f\x01\x1f\xc3\xa9", 14));
}

// Whole doubles lose their fraction, so -3.0 is written as -3. Large ones change to an exponent:
// 9007199254740992 is spelled out and 1e16 is not. The shortest text is enough as long as it reads
// back to the same double, which the loop checks.
TEST(JsonWrite, NumbersUseTheShortestExactForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{2.5, "2.5"}, {-3.0, "-3"}, {0.1, "0.1"}, {1e20, "1e+20"}, {1e-5, "1e-05"},
                        {1.0 / 3.0, "0.3333333333333333"},
                        {0.0001, "0.0001"}, {9007199254740992.0, "9007199254740992"}, {1e16, "1e+16"},
                        {18446744073709551615.0, "1.8446744073709552e+19"}, {123456.5, "123456.5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::writeJson(boost::json::value(c.value)), c.text);
    EXPECT_EQ(platform::decodeJson<double>(platform::shortestDoubleText(c.value)), c.value);
  }
  // The same digits given as a double above came out as 1.8446744073709552e+19, since the nearest
  // double is 2^64. Held as uint64, the number is written in full.
  EXPECT_EQ(platform::writeJson(boost::json::value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  // JSON has no form for infinity, so writing it throws instead of producing text that could not
  // be read back.
  JsonError e = captureError([] { platform::writeJson(boost::json::value(std::numeric_limits<double>::infinity())); });
  EXPECT_EQ(e.kind(), JsonError::Kind::invalidValue);
}

// Text parsed by the fast parser and by Boost's alone gives the same value, kinds of numbers included, and text that
// is not JSON fails either way.
TEST(JsonParse, FastParserAgreesWithBoostsOwn) {
  std::string escapedModelText = R"({"llm_data":")";
  // Each round adds an object escaped as part of a string, which gives a long text dense with
  // escapes, some of them doubled.
  for (int i = 0; i < 200; ++i) escapedModelText += R"({\"Type\":2,\"Text\":\"line\\n\\\"q\\\" \\u00e9\"},)";
  escapedModelText += R"("})";
  // The rows do not say which texts are valid; only agreement between the parsers is required.
  // They gather likely points of difference: integers around the 64-bit limits, huge exponents,
  // unpaired surrogates, malformed UTF-8, stray commas, empty input and deep nesting.
  const std::vector<std::string> texts = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
      escapedModelText,
      " \t\r\n[ 1 , -2 , 3.5 , -0.0 , 1e3 , 2E-2 , 0 ] ",
      R"(["\u0041\u00e9\u4e2d\ud83d\ude00", "\/\b\f\n\r\t", "é中😀", ""])",
      R"({"dup":1,"dup":2})",
      R"({"":{"":[]}})",
      "-0",
      "123456789012345678",
      "-123456789012345678",
      "1234567890123456789",
      "18446744073709551615",
      "18446744073709551616",
      "1e400",
      "1e-400",
      "\t0E-7000000010000",
      "1e99999999999",
      "0.000000000000000000000000000000000000000000000000000000000000000001e-300",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud83d\\u0041\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"tab\there\"",
      "[1,]",
      "{\"a\":1,}",
      "01",
      "1.",
      ".5",
      "-",
      "tru",
      "nul",
      "[1 2]",
      "{\"a\" 1}",
      "\"unterminated",
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      std::string(600, '[') + std::string(600, ']'),
      std::string(300, '[') + std::string(300, ']'),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto fast = platform::tryParseJson(text);
    const auto boost = platform::tryParseJsonWithBoostAlone(text);
    // This stops the test before a result that exists on one side only is dereferenced below.
    ASSERT_EQ(fast.has_value(), boost.has_value());
    if (fast) {
      EXPECT_EQ(*fast, *boost);
      continue;
    }
    // Both parsers refused the text. If parseJson accepted it after all, this string would stay
    // empty and the check below would fail.
    std::string fastError;
    try {
      platform::parseJson(text);
    } catch (const JsonError& e) {
      fastError = e.what();
    }
    EXPECT_FALSE(fastError.empty());
  }
  // Decoding removes one layer of escapes only. The inner text still holds a backslash followed by
  // n, not a line break, and is itself JSON text that could be parsed in turn.
  const auto parsed = platform::parseJson(escapedModelText);
  const std::string inner(parsed.at("llm_data").as_string());
  EXPECT_EQ(inner.rfind("{\"Type\":2,\"Text\":\"line\\n\\\"q\\\" \\u00e9\"},", 0), 0u);
}
