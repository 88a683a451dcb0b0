// The agent client's small pure pieces: URL building, errors, failure and error kinds, the kicker, the assistant
// rule and conversation-list patching.

#include <gtest/gtest.h>

#include <QtCore/QUrl>

#include "DrevanKit/APIError.h"
#include "DrevanKit/AssistantRule.h"
#include "DrevanKit/ConversationListPatcher.h"
#include "DrevanKit/DrevanAPI.h"
#include "DrevanKit/RequestTiming.h"
#include "DrevanKit/StreamCoordinator.h"
#include "DrevanKit/VMStreamKicker.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/SSE.h"
#include "Platform/Cancellation.h"
#include "Platform/Json.h"
#include "Platform/Net/UrlError.h"

using namespace DrevanKit;

namespace {

// The result is fully percent-encoded text, so the expectations see the exact escapes; QUrl's
// default toString() form may show some of them decoded. A rejected base throws out of this
// helper, so it serves the accepted ones.
std::string built(const std::string& base, const std::string& path, std::vector<URLQueryItem> query = {}) {
  return DrevanURLBuilder::url(base, path, query).toString(QUrl::FullyEncoded).toStdString();
}

TEST(DrevanURLBuilderTest, JoinsPathsAndEncodesPlusInTheQuery) {
  EXPECT_EQ(built("http://10.0.0.1:8080", "version"), "http://10.0.0.1:8080/version");
  EXPECT_EQ(built("http://10.0.0.1:8080", "/version"), "http://10.0.0.1:8080/version");
  // The base gives up one trailing slash and one is put in front of a path that lacks it, so
  // ".../agent/" and "api/models" meet at a single slash and the base's own path is kept.
  EXPECT_EQ(built("https://h.example/agent/", "api/models"), "https://h.example/agent/api/models");
  EXPECT_EQ(built("https://h.example//", "/x"), "https://h.example//x");
  // Only one trailing "/" goes: a base that ends in more keeps the rest in the request's path.
  EXPECT_EQ(built("http://127.0.0.1:8080///", "/api/upload"), "http://127.0.0.1:8080///api/upload");
  // The path is inserted ahead of the base's "?", and the base's own query stays in front of the
  // added items. The "+" in an added value has to become %2B, because many servers read a bare "+"
  // in a query as a space.
  EXPECT_EQ(built("https://h.example/a?x=1", "/p", {{"y", "a+b"}}), "https://h.example/a/p?x=1&y=a%2Bb");
  // With no items to add, the base's query goes through as written, and its "+" is not escaped.
  EXPECT_EQ(built("https://h.example/a?x=a+b", "/p"), "https://h.example/a/p?x=a+b");
}

TEST(DrevanURLBuilderTest, RejectsAnythingButHttpWithAHost) {
  // In order: a wrong scheme, no host, no scheme at all, an upper-case scheme and an empty base.
  // QUrl lower-cases schemes while parsing, so refusing "HTTPS" means the check looks at the text
  // as it was given.
  for (const std::string base : {"ftp://h.example", "https://", "not a url", "HTTPS://h.example", ""}) {
    try {
      DrevanURLBuilder::url(base, "/x");
      // Reached when nothing was thrown. ADD_FAILURE records the base and lets the loop go on to
      // the remaining ones, where FAIL would return from the test.
      ADD_FAILURE() << base;
    } catch (const URLBuilderError& e) {
      EXPECT_EQ(e.base(), base);
      EXPECT_EQ(std::string(e.what()), "Bad Drevan URL: " + base);
    }
  }
}

TEST(APIErrorTest, DescriptionsByCase) {
  // The temporary error lives until the end of the full expression, so the pointer from what() is
  // still valid while the texts are compared.
  EXPECT_STREQ(APIError::badStatus(503).what(), "Server returned status 503");
  EXPECT_STREQ(APIError::badDrevanURL("x").what(), "Bad Drevan URL: x");
  EXPECT_STREQ(APIError::serverMessage("boom").what(), "boom");
  EXPECT_STREQ(APIError::noData().what(), "No data received");
  HTTPFailureDetails d;
  d.statusCode = 502;
  d.serverMessage = "boom";
  EXPECT_STREQ(APIError::httpFailure(d).what(), "HTTP 502: boom");
  // An empty server message counts as none: the text ends after the status, without a dangling ":
  // ".
  d.serverMessage = "";
  EXPECT_STREQ(APIError::httpFailure(d).what(), "HTTP 502");
}

TEST(ResponseCheckTest, DetailedCheckFillsTheFailureRecord) {
  platform::UrlRequest request(QUrl("https://h.example/api/conversation/c/chat"));
  request.httpMethod = "POST";
  platform::UrlHeaders headers;
  headers.set("X-Trace-ID", "t1");
  auto response = platform::UrlResponse::http(request.url, 502, headers);
  try {
    DrevanAPI::validateResponse(response, QByteArray(R"({"error":"boom"})"), request);
    // FAIL returns from the test function and throws nothing, so the catch below does not swallow
    // it.
    FAIL();
  } catch (const APIError& e) {
    ASSERT_EQ(e.kind(), APIError::Kind::httpFailure);
    // The fields are, in order, the status, the trace ID from the response header, the message
    // taken from the body's "error" key, the body snippet, the request's URL and its method. A
    // changed field order in the struct would break this initialiser.
    EXPECT_EQ(e.details(), (HTTPFailureDetails{502, "t1", "boom", R"({"error":"boom"})",
                                               "https://h.example/api/conversation/c/chat", "POST"}));
  }
  // A body with a non-text value gives no server message.
  try {
    DrevanAPI::validateResponse(platform::UrlResponse::http(request.url, 500), QByteArray(R"({"error":"x","n":1})"),
                                request);
    FAIL();
  } catch (const APIError& e) {
    EXPECT_FALSE(e.details().serverMessage.has_value());
    EXPECT_STREQ(e.what(), "HTTP 500");
  }
  // Under status 200 the check does not judge the body, so text that is not JSON passes.
  EXPECT_NO_THROW(DrevanAPI::validateResponse(platform::UrlResponse::http(request.url, 200), "garbage", request));
}

TEST(ResponseCheckTest, BodySnippetRules) {
  // No body and a blank body are told apart: zero bytes give no snippet, while three spaces are
  // trimmed to an empty string that is still present.
  EXPECT_EQ(DrevanAPI::bodySnippet(QByteArray()), std::nullopt);
  EXPECT_EQ(DrevanAPI::bodySnippet(QByteArray("   ")), std::string());
  EXPECT_EQ(DrevanAPI::bodySnippet(QByteArray("  hi \n")), std::string("hi"));
  // A two-byte character cut at byte 512 makes the head invalid UTF-8.
  QByteArray cut(511, 'a');
  // 511 + 2 = 513 bytes, so the 512-byte head ends with C3 and loses its continuation byte A9. The
  // cut is therefore made on bytes, before the text is decoded.
  cut.append("\xC3\xA9");
  EXPECT_EQ(DrevanAPI::bodySnippet(cut), std::nullopt);
  // 600 bytes come back as exactly 512, so no ellipsis or other mark is added for the part cut
  // off.
  EXPECT_EQ(DrevanAPI::bodySnippet(QByteArray(600, 'b'))->size(), 512u);
}

TEST(RequestTimingTest, FailureKinds) {
  // The generic parameter keeps each error's concrete type, and make_exception_ptr stores a copy
  // of that type. A parameter of type std::exception would slice the error and lose what
  // failureKind tells apart.
  auto kind = [](auto e) { return RequestTiming::failureKind(std::make_exception_ptr(e)); };
  // A plain bad status puts its code into the label, here "http" + 401. The other two APIError
  // cases below share the class name as their label, even httpFailure, which has a status field of
  // its own.
  EXPECT_EQ(kind(APIError::badStatus(401)), "http401");
  EXPECT_EQ(kind(APIError::noData()), "APIError");
  EXPECT_EQ(kind(APIError::httpFailure({})), "APIError");
  // A cancelled token and a cancelled URL request are different exception types but give one
  // label, so a reader of the timings need not know which layer stopped the call.
  EXPECT_EQ(kind(platform::CancellationError()), "cancelled");
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::cancelled)), "cancelled");
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::timedOut)), "timeout");
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::cannotConnectToHost)), "refused");
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::notConnectedToInternet)), "offline");
  // A URL error without a word of its own becomes "url" followed by the signed raw code. The code
  // is -1005, so the dash in the label is its minus sign.
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::networkConnectionLost)), "url-1005");
  try {
    // An empty object lacks the keys a conversation must have, so the decoder throws. The
    // exception is passed on just as it was caught, whatever its concrete type.
    DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>("{}");
  } catch (...) {
    EXPECT_EQ(RequestTiming::failureKind(std::current_exception()), "decode");
  }
  // An unlisted exception is named by its class without the namespace, and its message "x" stays
  // out of the label.
  EXPECT_EQ(kind(std::runtime_error("x")), "runtime_error");
}

TEST(RequestTimingTest, OutcomesAndEquality) {
  EXPECT_EQ(ListRefreshTiming::outcomeFromRawValue("live"), ListRefreshTiming::Outcome::live);
  // Raw values match exactly: "Fetched" is refused because of its capital, although fetched is one
  // of the outcomes.
  EXPECT_EQ(ListRefreshTiming::outcomeFromRawValue("Fetched"), std::nullopt);
  EXPECT_EQ(ListRefreshTiming::outcomeFromRawValue(""), std::nullopt);
  ListRefreshTiming a("vm", ListRefreshTiming::Outcome::fetched), b = a;
  a.archived = RequestTiming{1, 2, 200, std::nullopt};
  // The two records differ in nothing but this nested error text, so the inequality below shows
  // that the comparison goes all the way down.
  b.archived = RequestTiming{1, 2, 200, "http500"};
  EXPECT_NE(a, b);
  b.archived = a.archived;
  EXPECT_EQ(a, b);
  // A default-built timing is not the same as none: an optional that holds a value differs from an
  // empty one, whatever the value.
  b.active = RequestTiming{};
  EXPECT_NE(a, b);
}

TEST(ErrorKindTest, KindsAndTerminalStatuses) {
  auto kind = [](auto e) { return StreamCoordinator::errorKind(std::make_exception_ptr(e)); };
  EXPECT_EQ(kind(VMStreamInterruption::stalled()), "stalled");
  EXPECT_EQ(kind(VMStreamInterruption::restarted()), "restarted");
  EXPECT_EQ(kind(APIError::badStatus(503)), "badStatus(503)");
  // The URL given to the error does not appear in the kind. Status codes do appear, since
  // terminalStatusCode reads them back out of the text.
  EXPECT_EQ(kind(APIError::badDrevanURL("secret-host")), "badDrevanURL");
  EXPECT_EQ(kind(APIError::serverMessage("m")), "serverMessage");
  HTTPFailureDetails d;
  d.statusCode = 404;
  EXPECT_EQ(kind(APIError::httpFailure(d)), "httpFailure(404)");
  EXPECT_EQ(kind(APIError::noData()), "noData");
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::notConnectedToInternet)), "network(-1009)");
  // This differs from RequestTiming::failureKind, which calls the same URL error "cancelled". Here
  // it stays a network error with its raw code, and CancellationError is what yields "cancelled".
  EXPECT_EQ(kind(platform::UrlError(platform::UrlErrorCode::cancelled)), "network(-999)");
  EXPECT_EQ(kind(platform::CancellationError()), "cancelled");
  EXPECT_EQ(kind(DrevanWire::SSEBufferOverflow("line too long")), "streamOverflow");
  EXPECT_EQ(kind(std::runtime_error("x")), "error");

  // Reads back the text that errorKind writes for a bad status. These three codes count as
  // terminal; the 500 in the next list has the same form and does not.
  for (int code : {401, 403, 404}) {
    EXPECT_EQ(StreamCoordinator::terminalStatusCode("badStatus(" + std::to_string(code) + ")"), code);
  }
  // The whole text has to fit: a missing number, a stray letter, a space before the digits or a
  // character in front of the word gives no code. "httpFailure(404)" is refused as well, although
  // it holds a terminal number.
  for (const char* text : {"badStatus(500)", "badStatus()", "badStatus(40x)", "httpFailure(404)", "stalled",
                           "badStatus( 404)", "xbadStatus(404)"}) {
    EXPECT_EQ(StreamCoordinator::terminalStatusCode(std::string(text)), std::nullopt) << text;
  }
  EXPECT_EQ(StreamCoordinator::terminalStatusCode(std::nullopt), std::nullopt);
}

TEST(VMStreamKickerTest, KickReachesTheArmedActionOnceOrIsRemembered) {
  VMStreamKicker kicker;
  int calls = 0;
  auto action = [&](const VMStreamInterruption& why) {
    EXPECT_EQ(why, VMStreamInterruption::restarted());
    ++calls;
  };
  // Idle: the kick is remembered; arm() discards it, armUnlessPending() reports it.
  kicker.kick(VMStreamInterruption::restarted());
  EXPECT_TRUE(kicker.isPending());
  kicker.arm(action);
  EXPECT_FALSE(kicker.isPending());
  EXPECT_EQ(calls, 0);
  // Without this the kicker would still be armed, and the next kick would run the action instead
  // of being remembered.
  kicker.disarm();
  kicker.kick(VMStreamInterruption::restarted());
  // True means that a kick was already waiting. The call uses that kick up and leaves the kicker
  // unarmed without running the action, so the caller has to deal with the interruption itself and
  // arm again afterwards.
  EXPECT_TRUE(kicker.armUnlessPending(action));
  EXPECT_FALSE(kicker.isArmed());
  EXPECT_FALSE(kicker.isPending());
  // Armed: two kicks call once and leave the second pending.
  EXPECT_FALSE(kicker.armUnlessPending(action));
  kicker.kick(VMStreamInterruption::restarted());
  kicker.kick(VMStreamInterruption::restarted());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(kicker.isPending());
  // Disarming drops the action but keeps the pending kick, so an interruption that comes in late
  // is still there for the next armUnlessPending().
  kicker.disarm();
  EXPECT_TRUE(kicker.isPending());
}

// Rows come from the wire decoder and are not built by hand, so the cases also cover how loosely
// or strictly each key is read.
std::vector<AssistantRule::Row> rows(const std::string& json) {
  return DrevanWire::APIWireDecoding::decode<std::vector<AssistantRule::Row>>(json);
}

TEST(AssistantRuleTest, PicksTheNewestQualifyingAssistantConversation) {
  // The options arrive in two shapes, as a JSON document inside a string, hence the escaped
  // quotes, and as a plain object. Both have to lead to the same pick.
  const std::string textOptions = R"("conversation_options":"{\"profile\":\"Assistant\"}")";
  const std::string objectOptions = R"("conversation_options":{"profile":"Assistant"})";
  struct Case {
    std::string list;
    std::optional<std::string> picked;
  };
  // The profile must equal "Assistant" exactly, so lower case or a trailing space fails, and
  // options that cannot be parsed merely disqualify their row. The flag archived excludes a row
  // when it is the boolean true; the text "yes" does not. A draft, a parent ID or an external ID
  // excludes it too.
  const std::vector<Case> cases = {
      {"[]", std::nullopt},
      {R"([{"conversation_id":"a",)" + textOptions + "}]", "a"},
      {R"([{"conversation_id":"a",)" + objectOptions + "}]", "a"},
      {R"([{"conversation_id":"a","conversation_options":"{not json"}])", std::nullopt},
      {R"([{"conversation_id":"a","conversation_options":"{\"profile\":\"assistant\"}"}])", std::nullopt},
      {R"([{"conversation_id":"a","conversation_options":"{\"profile\":\"Assistant \"}"}])", std::nullopt},
      {R"([{"conversation_id":"a","archived":"yes",)" + objectOptions + "}]", "a"},
      {R"([{"conversation_id":"a","archived":true,)" + objectOptions + "}]", std::nullopt},
      {R"([{"conversation_id":"a","is_draft":true,)" + objectOptions + "}]", std::nullopt},
      {R"([{"conversation_id":"a","parent_conversation_id":"p",)" + objectOptions + "}]", std::nullopt},
      {R"([{"conversation_id":"a","external_conversation_id":"e",)" + objectOptions + "}]", std::nullopt},
      {R"([{"conversation_id":"a","created_at":"2025-01-01T00:00:00Z",)" + objectOptions +
           R"(},{"conversation_id":"b","created_at":"2025-02-01T00:00:00Z",)" + objectOptions + "}]",
       "b"},
      {R"([{"conversation_id":"a","created_at":"2025-01-01T00:00:00Z",)" + objectOptions +
           R"(},{"conversation_id":"b","created_at":"2025-01-01T00:00:00Z",)" + objectOptions + "}]",
       "a"},
      {R"([{"conversation_id":"a",)" + objectOptions + R"(},{"conversation_id":"b","created_at":"2025-01-01T00:00:00Z",)" +
           objectOptions + "}]",
       "b"},
      {R"([{"conversation_id":"a",)" + objectOptions + R"(},{"conversation_id":"b",)" + objectOptions + "}]", "a"},
  };
  // Among qualifying rows the latest created_at wins: February beats January, and a dated row
  // beats an undated one. When both times are equal or both are missing, the earlier row in the
  // list is kept.
  for (const auto& c : cases) EXPECT_EQ(AssistantRule::pick(rows(c.list)), c.picked) << c.list;
  // One row without an ID fails the whole list; it is not skipped.
  EXPECT_ANY_THROW(rows(R"([{"conversation_id":"a"},{"archived":false}])"));
}

// MARK: - List patching

DrevanWire::ConversationWithState entry(const std::string& id, const std::string& extra = "") {
  // custom_key is there to show whether a patch keeps keys that the model does not know. Text
  // given in extra must start with a comma, because it is placed right before the closing brace.
  const std::string json = R"({"conversation_id":")" + id +
                           R"(","user_initiated":true,"created_at":"2025-03-01T12:00:00Z","updated_at":)"
                           R"("2025-03-01T12:00:00Z","archived":false,"working":false,"custom_key":7)" +
                           extra + "}";
  auto e = DrevanWire::APIWireDecoding::decode<DrevanWire::ConversationWithState>(json);
  // Field patches work on this text when it is present, and custom_key survives a patch by way of
  // it.
  e.rawJSON = json;
  return e;
}

// The value is JSON text, so a string needs its own quotes, as in "\"T\"". Leaving it out means
// that the operation has no value, which is not the same as passing "null".
DrevanWire::ConversationListPatchOp op(std::string name, std::string path, std::optional<std::string> value = {},
                                      std::optional<std::string> from = {}) {
  DrevanWire::ConversationListPatchOp o;
  o.op = std::move(name);
  o.path = std::move(path);
  o.from = std::move(from);
  if (value) o.value = DrevanWire::AnyJSON{*value};
  return o;
}

std::vector<std::string> ids(const std::vector<DrevanWire::ConversationWithState>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.conversationID);
  return out;
}

using PatchKind = ConversationListPatcher::PatchError::Kind;

TEST(ConversationListPatcherTest, OperationsOnListPositions) {
  const std::vector<DrevanWire::ConversationWithState> three = {entry("a"), entry("b"), entry("c")};
  const std::string newEntry = R"({"conversation_id":"n","user_initiated":false,"created_at":"2025-03-01T12:00:00Z",)"
                               R"("updated_at":"2025-03-01T12:00:00Z","archived":false})";
  struct Case {
    std::vector<DrevanWire::ConversationListPatchOp> ops;
    std::vector<std::string> expected;
  };
  // An add may use an index equal to the size, so "/3" appends to three entries. "/+1" and "/01"
  // both read as 1. A move counts its target after the removal: taking "a" from 0 leaves b, c, and
  // index 2 then puts it last. Both "" and "/" address the whole list.
  const std::vector<Case> cases = {
      {{}, {"a", "b", "c"}},
      {{op("add", "/0", newEntry)}, {"n", "a", "b", "c"}},
      {{op("add", "/3", newEntry)}, {"a", "b", "c", "n"}},
      {{op("remove", "/+1")}, {"a", "c"}},
      {{op("remove", "/01")}, {"a", "c"}},
      {{op("move", "/2", std::nullopt, "/0")}, {"b", "c", "a"}},
      {{op("move", "/1", std::nullopt, "/1")}, {"a", "b", "c"}},
      {{op("replace", "/1", newEntry)}, {"a", "n", "c"}},
      {{op("replace", "/", "[" + newEntry + "]")}, {"n"}},
      {{op("replace", "", "[]")}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ConversationListPatcher::apply(c.ops, three)), c.expected);
  // Index 0 equals the size of an empty list, so this add is in range. The new entry keeps its
  // JSON text unchanged.
  auto added = ConversationListPatcher::apply({op("add", "/0", newEntry)}, {});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].rawJSON, newEntry);
}

TEST(ConversationListPatcherTest, FailuresLeaveTheCallersListAlone) {
  const std::vector<DrevanWire::ConversationWithState> three = {entry("a"), entry("b"), entry("c")};
  const std::string value = R"({"conversation_id":"n","user_initiated":false,"created_at":"2025-03-01T12:00:00Z",)"
                            R"("updated_at":"2025-03-01T12:00:00Z","archived":false})";
  struct Case {
    DrevanWire::ConversationListPatchOp op;
    PatchKind kind;
    std::string text;
    std::int64_t index;
  };
  // "/-1" parses as a number and so fails on range, while "/-" and "/ 1" are not numbers and fail
  // as paths. The move to "/3" fails because two entries are left once its source is taken out,
  // making 2 the highest target. A move without a source names "from" as the missing part.
  // Operation names are case-sensitive.
  const std::vector<Case> cases = {
      {op("add", "/4", value), PatchKind::indexOutOfRange, "", 4},
      {op("add", "/-", value), PatchKind::invalidPath, "/-", 0},
      {op("add", "", value), PatchKind::invalidPath, "", 0},
      {op("add", "/0"), PatchKind::missingValue, "/0", 0},
      {op("remove", "/-1"), PatchKind::indexOutOfRange, "", -1},
      {op("remove", "/ 1"), PatchKind::invalidPath, "/ 1", 0},
      {op("replace", ""), PatchKind::missingValue, "", 0},
      {op("replace", "/9"), PatchKind::indexOutOfRange, "", 9},
      {op("move", "/3", std::nullopt, "/0"), PatchKind::indexOutOfRange, "", 3},
      {op("move", "/1"), PatchKind::missingValue, "from", 0},
      {op("move", "/1", std::nullopt, "/0/x"), PatchKind::invalidPath, "/0/x", 0},
      {op("copy", "/1", value), PatchKind::unsupportedOp, "copy", 0},
      {op("test", "/1", value), PatchKind::unsupportedOp, "test", 0},
      {op("Add", "/1", value), PatchKind::unsupportedOp, "Add", 0},
  };
  for (const auto& c : cases) {
    try {
      ConversationListPatcher::apply({c.op}, three);
      ADD_FAILURE() << c.op.op << " " << c.op.path;
    } catch (const ConversationListPatcher::PatchError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.op.op << " " << c.op.path;
      // A range error carries an index and the other kinds carry a text. The column that does not
      // apply is filler in the table, so it is not compared.
      if (c.kind == PatchKind::indexOutOfRange) {
        EXPECT_EQ(e.index(), c.index);
      } else {
        EXPECT_EQ(e.text(), c.text);
      }
    }
  }
  // The second of three operations fails: no list comes back and the input is untouched.
  auto before = three;
  EXPECT_THROW(ConversationListPatcher::apply({op("remove", "/0"), op("remove", "/7"), op("remove", "/0")}, three),
               ConversationListPatcher::PatchError);
  EXPECT_EQ(ids(three), ids(before));
  // created_at must hold a date, so a null there makes the patched entry undecodable. That
  // surfaces as a PatchError, like the other failures.
  EXPECT_THROW(ConversationListPatcher::apply({op("replace", "/0/created_at", "null")}, three),
               ConversationListPatcher::PatchError);
}

TEST(ConversationListPatcherTest, FieldPatchesKeepUnknownKeys) {
  const std::vector<DrevanWire::ConversationWithState> one = {entry("a")};
  // On a key within an entry, add and replace do the same: both overwrite the value that is there.
  for (const char* name : {"replace", "add"}) {
    auto patched = ConversationListPatcher::apply({op(name, "/0/working", "true")}, one);
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].working, true);
    auto object = platform::parseJson(*patched[0].rawJSON).as_object();
    EXPECT_EQ(object.at("custom_key").as_int64(), 7);
  }
  // The key is the path segment right after the index, and what follows it is ignored:
  // "/0/title/x" sets title itself.
  auto titled = ConversationListPatcher::apply({op("replace", "/0/title/x", R"("T")")}, one);
  EXPECT_EQ(platform::parseJson(*titled[0].rawJSON).as_object().at("title").as_string(), "T");
  // Removing a key that the entry does not have is no error, and the entry comes back usable.
  auto removed = ConversationListPatcher::apply({op("remove", "/0/no_such_key")}, one);
  EXPECT_EQ(removed[0].conversationID, "a");
  EXPECT_TRUE(removed[0].rawJSON.has_value());

  // Without raw JSON the entry is rebuilt from the modelled keys; the result then carries raw JSON of its own.
  auto bare = entry("b", R"(,"tags":"[\"x\"]")");
  bare.rawJSON.reset();
  auto rebuilt = ConversationListPatcher::apply({op("replace", "/0/working", "true")}, {bare});
  // tags was in the JSON that this entry was decoded from, but it is not among the keys written
  // back in the rebuild, so its absence shows which path was taken.
  EXPECT_FALSE(rebuilt[0].tags.has_value());
  EXPECT_TRUE(rebuilt[0].rawJSON.has_value());
  EXPECT_EQ(rebuilt[0].working, true);
}

TEST(ConversationListPatcherTest, StaleConversationIDs) {
  // "a" is in the list passed in, so it stays. "b" is missing there but is exempt because its flag
  // is true. "c" has neither protection and is reported.
  std::vector<ConversationListReconciliationRow> rows = {{"a", false}, {"b", true}, {"c", false}};
  EXPECT_EQ(staleConversationIDs(rows, {"a"}), (std::set<std::string>{"c"}));
}

}  // namespace
