// The profile model: thread order and names, and its JSON form.

#include <gtest/gtest.h>

#include "KorrinKit/KorrinProfile.h"

using namespace KorrinKit;

namespace {

KorrinSample sampleOn(std::uint64_t thread, double t = 0) { return {thread, {{"f", "app", 1}}, t}; }

TEST(KorrinProfile, ThreadsComeMainFirstThenByCount) {
  KorrinProfile p;
  p.mainThreadID = 7;
  for (int i = 0; i < 3; ++i) p.samples.push_back(sampleOn(1));
  for (int i = 0; i < 5; ++i) p.samples.push_back(sampleOn(2));
  p.samples.push_back(sampleOn(7));
  p.samples.push_back({9, {}, 0});  // an empty stack still counts
  p.threadNames[100] = "only named";
  EXPECT_EQ(p.threadIDs(), (std::vector<std::uint64_t>{7, 2, 1, 9}));
  EXPECT_EQ(p.sampleCount(), 10u);

  p.mainThreadID = 55;  // a main thread without samples is not listed
  EXPECT_EQ(p.threadIDs(), (std::vector<std::uint64_t>{2, 1, 7, 9}));
  EXPECT_TRUE(KorrinProfile{}.threadIDs().empty());
}

TEST(KorrinProfile, DisplayNames) {
  KorrinProfile p;
  p.mainThreadID = 1;
  p.threadNames = {{1, "ui"}, {2, "worker"}, {3, ""}};
  struct Case {
    std::optional<std::uint64_t> main;
    std::uint64_t thread;
    const char* name;
  } cases[] = {
      {1, 1, "ui (main)"}, {1, 2, "worker"}, {3, 3, "Main Thread"}, {4, 4, "Main Thread"},
      {1, 42, "Thread 42"}, {std::nullopt, 1, "ui"}, {std::nullopt, 3, "Thread 3"},
  };
  for (const auto& c : cases) {
    p.mainThreadID = c.main;
    EXPECT_EQ(p.displayName(c.thread), c.name) << c.thread;
  }
}

TEST(KorrinProfile, JsonRoundTripAndStrictReading) {
  KorrinProfile p;
  p.startedAt = platform::Instant::fromUnix(1797000000.75);
  p.duration = 2.5;
  p.sampleRateHz = 100;
  p.mainThreadID = 18446744073709551615ull;
  p.samples = {{3, {{"main", "orvek", 0xffffffffffffff00ull}, {"start", "libc.so.6", 2}}, 0.01}, {4, {}, 0.02},
               {3, {{"main", "orvek", 7}}, 0.03}};
  p.threadNames = {{42, "net"}};
  p.buildLabel = "abc123";
  const std::string text = encodeProfile(p);
  EXPECT_NE(text.find(R"("threadNames":[42,"net"])"), std::string::npos) << text;
  auto back = decodeProfile(text);
  ASSERT_TRUE(back);
  KorrinProfile expected = p;
  expected.startedAt = platform::Instant::fromUnix(1797000000);  // the file keeps whole seconds
  EXPECT_EQ(*back, expected);
  // A read run stores each name once, as a captured one does.
  EXPECT_EQ(back->samples[2].frames[0].symbol.storage(), back->samples[0].frames[0].symbol.storage());
  EXPECT_EQ(back->samples[2].frames[0].image.storage(), back->samples[0].frames[0].image.storage());

  const std::string base =
      R"({"startedAt":"2026-12-16T01:30:00Z","duration":1,"sampleRateHz":100,"samples":[],"threadNames":[])";
  auto noMain = decodeProfile(base + R"(,"buildLabel":"x"})");
  ASSERT_TRUE(noMain);
  EXPECT_FALSE(noMain->mainThreadID);
  EXPECT_FALSE(decodeProfile(base + R"(,"buildLabel":"x","mainThreadID":null})")->mainThreadID);
  EXPECT_EQ(isoDateText(noMain->startedAt), "2026-12-16T01:30:00Z");
  for (const std::string& bad : std::vector<std::string>{base + "}", base + R"(,"buildLabel":3})", std::string("[]"), std::string("{"),
                                std::string(R"({"startedAt":"yesterday","duration":1,"sampleRateHz":1,"samples":[],)"
                                            R"("threadNames":[],"buildLabel":""})"),
                                std::string(R"({"startedAt":"2026-12-16T01:30:00Z","duration":1,"sampleRateHz":1,)"
                                            R"("samples":[{"threadID":1,"timestamp":0}],"threadNames":[],"buildLabel":""})")}) {
    EXPECT_FALSE(decodeProfile(bad)) << bad;
  }
}

// Dates are written with a four-digit year, so every date a run file can hold reads back as the same instant.
// A saved run reads back with the very times it was written with (these are ones a parse without correct rounding
// reads one unit in the last place off).
TEST(KorrinProfile, TimesReadBackExactly) {
  KorrinProfile p;
  p.startedAt = platform::Instant::fromUnix(1797000000.75);
  p.duration = 13588.582453786163;
  p.sampleRateHz = 100;
  p.samples = {{3, {}, 13277.834402762217}, {3, {}, 99827.98257949231}, {3, {}, 95464.62516079069}};
  const auto back = decodeProfile(encodeProfile(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->duration, p.duration);
  ASSERT_EQ(back->samples.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back->samples[i].timestamp, p.samples[i].timestamp) << i;
}

TEST(KorrinProfile, DatesReadBackAcrossTheYears) {
  for (const std::string text : {"0226-12-16T01:30:00Z", "0001-01-01T00:00:00Z", "0999-06-30T23:59:59Z",
                                 "1970-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    const auto instant = parseIsoDate(text);
    ASSERT_TRUE(instant) << text;
    EXPECT_EQ(isoDateText(*instant), text);
    KorrinProfile profile;
    profile.startedAt = *instant;
    const auto back = decodeProfile(encodeProfile(profile));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, profile) << text;
  }
}

}  // namespace
