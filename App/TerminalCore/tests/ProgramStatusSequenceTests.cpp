#include <gtest/gtest.h>

#include <string>

#include "App/TerminalCore/ProgramStatusSequence.h"
#include "Platform/Logging.h"

using namespace orvek;
namespace seq = orvek::ProgramStatusSequence;

namespace {

std::string b64(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i + 1 == text.size()) {
    const unsigned n = static_cast<unsigned char>(text[i]) << 16;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

seq::WireRecord wire(int state, int kind = 0, int progress = -1, std::string id = {}, std::string app = {},
                     std::string title = {}, std::string message = {}) {
  return seq::WireRecord{state, kind, static_cast<std::int8_t>(progress), std::move(id), std::move(app),
                         std::move(title), std::move(message)};
}

}  // namespace

TEST(ProgramStatusSequenceParse, AcceptedReports) {
  struct Case {
    std::string payload;
    seq::WireRecord expected;
  };
  const Case cases[] = {
      {"state=working:progress=40", wire(1, 0, 40)},
      {"state=done:progress=40", wire(2)},
      {"state=working:progress=101", wire(1)},
      {"state=working:progress=+4", wire(1)},
      {"state=blocked:progress=007", wire(3, 0, 7)},
      {"state=blocked:kind=question", wire(3, 2)},
      {"state=blocked:kind=nope", wire(3)},
      {"state=working:kind=question", wire(1)},
      {"state=clear:id=build/tests", wire(5, 0, -1, "build/tests")},
      {"state=idle:state=done", wire(2)},                       // the last usable state counts
      {"state=done:state=bad word", wire(2)},                   // a value with a blank inside is not usable
      {" state = done ", wire(2)},
      {"\tstate\r=\vdone\f", wire(2)},
      {"state=error:id=a.b/c-d/e_f/+1:app=drevan", wire(4, 0, -1, "a.b/c-d/e_f/+1", "drevan")},
      {"state=done:app=has/slash", wire(2)},                    // an app outside its alphabet is dropped
      {"state=done:noequals:other=x:x=y", wire(2)},             // fields without "=" and unknown keys are ignored
      {"state=done:title=" + b64("Build done"), wire(2, 0, -1, "", "", "Build done")},
      {"state=done:title=QUJD", wire(2, 0, -1, "", "", "ABC")},
      {"state=done:title=QUI", wire(2, 0, -1, "", "", "AB")},  // unpadded
      {"state=done:title=QUI=", wire(2, 0, -1, "", "", "AB")},
      {"state=done:msg=" + b64("caf\u00e9 \u2713"), wire(2, 0, -1, "", "", "", "caf\u00e9 \u2713")},
      {"state=done:title=" + b64(std::string(192, 't')), wire(2, 0, -1, "", "", std::string(192, 't'))},
      {"state=done:" + std::string(16, 'k') + "=v", wire(2)},
      {"state=done:id=" + std::string(32, 's'), wire(2, 0, -1, std::string(32, 's'))},
      {"state=done:id=a/b/c/d/e/f/g/h", wire(2, 0, -1, "a/b/c/d/e/f/g/h")},
  };
  for (const auto& c : cases) {
    const auto parsed = seq::parse(c.payload);
    EXPECT_EQ(parsed.outcome, seq::Outcome::report) << c.payload << " " << parsed.reason;
    EXPECT_EQ(parsed.record, c.expected) << c.payload;
  }
}

TEST(ProgramStatusSequenceParse, RejectedReports) {
  const std::string longSegment(33, 's');
  const std::string cases[] = {
      "",
      "id=a",
      "state=Working",
      "state=sleeping",
      "state=done:id=a//b",
      "state=done:id=/a",
      "state=done:id=a/",
      "state=done:id=",
      "state=done:id=a/b/c/d/e/f/g/h/i",
      "state=done:id=" + longSegment,
      "state=done:id=" + std::string(20, 'a') + "/" + std::string(20, 'b') + "/" + std::string(20, 'c') + "/" +
          std::string(20, 'd') + "/" + std::string(20, 'e') + "/" + std::string(20, 'f') + "/" + std::string(20, 'g'),
      "state=done:" + std::string(17, 'k') + "=v",
      "state=done:app=" + std::string(33, 'a'),
      "state=done:title=" + b64("line\nfeed"),
      "state=done:title=" + b64("del\x7f"),
      "state=done:title=" + b64("c1 \u009b31m"),
      "state=done:title=" + b64("bad \xff utf8"),
      "state=done:title=" + b64(std::string(193, 't')),
      "state=done:msg=" + b64(std::string(2049, 'm')),
      "state=done:title=" + std::string(260, 'A'),
      "state=done:title=QUJDR",     // 4n + 1
      "state=done:title=QUJ==",     // padded but not a multiple of 4
      "state=done:title=Q===",
      "state=done:title=QU=J",
      "state=done:title=QU-_",      // URL-safe alphabet is not base64 here
  };
  for (const auto& payload : cases) {
    const auto parsed = seq::parse(payload);
    EXPECT_EQ(parsed.outcome, seq::Outcome::invalid) << payload;
    EXPECT_FALSE(parsed.reason.empty()) << payload;
  }
}

TEST(ProgramStatusSequenceParse, QueryAndLengthLimit) {
  EXPECT_EQ(seq::parse("?").outcome, seq::Outcome::query);
  EXPECT_EQ(seq::parse(" ?").outcome, seq::Outcome::invalid);
  EXPECT_EQ(seq::parse("state=done:" + std::string(4088 - 11, 'x')).outcome, seq::Outcome::tooLong);
  EXPECT_EQ(seq::parse("state=done:" + std::string(4087 - 11, 'x')).outcome, seq::Outcome::report);
  EXPECT_EQ(seq::queryAnswer(true), "\x1b]7501;?\x07");
  EXPECT_EQ(seq::queryAnswer(false), "\x1b]7501;?\x1b\\");
}

TEST(ProgramStatusSequenceReport, WireNumbersBecomeAReport) {
  struct Case {
    seq::WireRecord record;
    ProgramStatusReport expected;
  };
  const auto report = [](std::optional<ProgramStatusState> state, std::optional<ProgramStatusKind> kind,
                         std::optional<int> progress, std::string id, std::optional<std::string> app,
                         std::optional<std::string> title, std::optional<std::string> message) {
    return ProgramStatusReport{state, kind, progress, std::move(id), std::move(app), std::move(title),
                               std::move(message)};
  };
  const Case cases[] = {
      {wire(0), report(ProgramStatusState::idle, {}, {}, "", {}, {}, {})},
      {wire(3, 1, 55, "a/b", "app", "T", "M"),
       report(ProgramStatusState::blocked, ProgramStatusKind::permission, 55, "a/b", "app", "T", "M")},
      {wire(3, 3), report(ProgramStatusState::blocked, ProgramStatusKind::auth, {}, "", {}, {}, {})},
      {wire(3, 9), report(ProgramStatusState::blocked, {}, {}, "", {}, {}, {})},
      {wire(5, 0, -1, "x"), ProgramStatusReport::clear("x")},
      {wire(42), report(ProgramStatusState::idle, {}, {}, "", {}, {}, {})},
      {wire(-1), report(ProgramStatusState::idle, {}, {}, "", {}, {}, {})},
      {wire(2, 0, -1, "", "", "bad\xff"), report(ProgramStatusState::done, {}, {}, "", {}, "bad\uFFFD", {})},
  };
  for (const auto& c : cases) EXPECT_EQ(seq::report(c.record), c.expected) << c.record.state;
}

TEST(ProgramStatusSequenceHandle, AnswersQueriesDeliversReportsAndLogsRejections) {
  platform::LogCapture capture;
  const auto query = seq::handle("?", true);
  EXPECT_EQ(query.answer, "\x1b]7501;?\x07");
  EXPECT_FALSE(query.report);
  EXPECT_EQ(seq::handle("?", false).answer, "\x1b]7501;?\x1b\\");

  const auto done = seq::handle("state=done:id=job:app=make", true);
  EXPECT_TRUE(done.answer.empty());
  ASSERT_TRUE(done.report);
  EXPECT_EQ(done.report->state, ProgramStatusState::done);
  EXPECT_EQ(done.report->id, "job");
  EXPECT_EQ(done.report->app, "make");

  EXPECT_FALSE(seq::handle("state=nope", true).report);
  EXPECT_FALSE(seq::handle(std::string(5000, 'x'), true).report);
  const auto lines = capture.messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "invalid OSC 7501 report err=badState");
  EXPECT_EQ(lines[1], "OSC 7501 sequence too long len=5000");
}
