/*
 * Exercises the logging path from a formatted line, through redaction, to in-memory captures and
 * the installed message handler, along with the bundle values that supply the default subsystem. A
 * capture sees lines logged while it is alive, so the tests create it before logging and read it
 * afterwards. Bundle overrides are shared by the whole process, so the test that changes them puts
 * them back before it ends.
 */
#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"

#include <QtCore/qlogging.h>
#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(Logging, IntervalLinesHaveNameMillisecondsAndOptionalDetail) {
  EXPECT_EQ(formatInterval("fetchMessages.initial", 12), "fetchMessages.initial 12ms");
  EXPECT_EQ(formatInterval("didSet.rows", 0), "didSet.rows 0ms");
  EXPECT_EQ(formatInterval("MarkdownBlockCache.parse", 7, "blocks=3"), "MarkdownBlockCache.parse 7ms blocks=3");
  // A negative duration is printed as it stands, neither clamped to 0 nor rejected.
  EXPECT_EQ(formatInterval("x", -3), "x -3ms");
}

TEST(Logging, LoggerUsesBundleIdentifierAsSubsystem) {
  Logger log("perf");
  EXPECT_EQ(log.subsystem(), "dev.orvek.app");
  EXPECT_EQ(log.category(), "perf");
  // With two arguments the subsystem comes first and the category second; with one, the argument
  // is the category and the subsystem falls back to the bundle identifier.
  Logger other("dev.orvek.app.ShareExtension", "timing");
  EXPECT_EQ(other.subsystem(), "dev.orvek.app.ShareExtension");
}

TEST(Logging, CaptureRecordsCategoryLevelAndMessageInOrder) {
  LogCapture capture;
  Logger perf("perf");
  Logger timing("timing");
  perf.info("a 5ms");
  timing.error("[Send] failed");
  perf.debug("b 6ms");

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].category, "perf");
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[0].subsystem, "dev.orvek.app");
  EXPECT_EQ(lines[1].level, LogLevel::Error);
  EXPECT_EQ(lines[1].message, "[Send] failed");
  // Passing a category filters the capture without reordering it: the timing line between the two
  // perf lines drops out, leaving "a 5ms" and then "b 6ms".
  EXPECT_EQ(capture.messages("perf"), (std::vector<std::string>{"a 5ms", "b 6ms"}));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Logging, CapturesNestAndStopWhenDestroyed) {
  LogCapture outer;
  Logger log("perf");
  {
    // While both captures live, a line goes to each of them, so the inner one does not take it
    // away from the outer. Once the inner scope closes, the next line reaches the outer capture
    // alone, which ends with two messages.
    LogCapture inner;
    log.info("both");
    EXPECT_EQ(inner.messages().size(), 1u);
  }
  log.info("outer only");
  EXPECT_EQ(outer.messages(), (std::vector<std::string>{"both", "outer only"}));
}

TEST(Logging, CaptureCollectsFromSeveralThreads) {
  LogCapture capture;
  Logger log("perf");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) log.info("line");
    });
  }
  // Joining first means that no thread is still logging when the lines are counted: 4 threads
  // times 100 lines gives 400.
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture.lines().size(), 400u);
}

TEST(Logging, RedactionRemovesBearerCredentialsAndAppTokens) {
  struct Case {
    std::string input;
    std::string expected;
  };
  std::string token(kAppTokenPrefix);
  token += "mockwalk_kyzp_lhsmvq";
  // The rows pin down where a redaction starts and stops. The scheme word, its letter case and its
  // separator (spaces, tab or %20) survive, and the credential after it is replaced. A Cookie
  // header loses everything up to the line break, while a token query value ends at &, # or a
  // closing quote. "Bearer " followed by an app token yields one marker, not two. Near misses such
  // as "Unbearable Bearer", "Basically" and "?tokens=3" must come through unchanged.
  const std::vector<Case> cases = {
      {"Authorization: Bearer abc.DEF-123", "Authorization: Bearer <redacted>"},
      {"authorization: bearer xyz==", "authorization: bearer <redacted>"},
      {"BEARER   spaced", "BEARER   <redacted>"},
      {"token=" + token + " rejected", "token=<redacted> rejected"},
      {"Bearer " + token, "Bearer <redacted>"},
      {"[\"" + token + "\",\"" + token + "-second\"]", "[\"<redacted>\",\"<redacted>\"]"},
      {"Authorization: Bearer%20abc.DEF", "Authorization: Bearer%20<redacted>"},
      {"Bearer\tabc", "Bearer\t<redacted>"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic <redacted>"},
      {"authorization: BASIC%20dXNlcjpwYXNz==", "authorization: BASIC%20<redacted>"},
      {"Cookie: sid=abc; orvek-auth=v1\nnext line", "Cookie: <redacted>\nnext line"},
      {"set-cookie:sid=abc; Path=/", "set-cookie:<redacted>"},
      {"GET https://h/api/ws?token=abc%2Bdef&x=1 failed", "GET https://h/api/ws?token=<redacted>&x=1 failed"},
      {"https://h/p?a=1&TOKEN=s3cr3t#frag", "https://h/p?a=1&TOKEN=<redacted>#frag"},
      {"\"https://h/?token=s3cr3t\"", "\"https://h/?token=<redacted>\""},
      {"QRVBND_UPPERCASE1 and Qrvbnd_mixed", "<redacted> and <redacted>"},
      {"Unbearable Bearer", "Unbearable Bearer"},
      {"Basically fine; a cookie jar; ?tokens=3", "Basically fine; a cookie jar; ?tokens=3"},
      {"Bearer", "Bearer"},
      {"no secrets here 12ms", "no secrets here 12ms"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redactSecrets(c.input), c.expected) << c.input;
  }
}

TEST(Logging, LoggedLinesAreRedacted) {
  LogCapture capture;
  Logger log("net");
  std::string token(kAppTokenPrefix);
  token += "secretvalue";
  log.error("401 for Bearer " + token);
  log.info("switching to " + token);
  // The capture holds text that has already been redacted, so a secret must be missing here and
  // not merely from the final output.
  for (const auto& m : capture.messages()) EXPECT_EQ(m.find("secretvalue"), std::string::npos) << m;
}

TEST(Logging, OutputReachesTheMessageHandlerWithLevelCategoryAndRedaction) {
  installLogMessageHandler();
  installLogMessageHandler();  // a second call changes nothing
  LogOutputCapture output;
  Logger log("logging-tests");
  std::string token(kAppTokenPrefix);
  token += "outputsecret";
  // Six levels are logged through the logger and one qWarning follows, which gives the seven
  // entries expected below.
  for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Notice, LogLevel::Warning, LogLevel::Error,
                     LogLevel::Fault}) {
    log.log(level, std::string("level ") + std::string(logLevelName(level)) + " " + token);
  }
  // Qt's own messages pass the same redactor.
  qWarning("qt says Bearer %s", "qtsecret");

  const auto lines = output.lines();
  struct Expected {
    LogLevel level;
    std::string category;
    std::string message;
  };
  // The output has fewer levels than the logger: Notice arrives as Info and Fault as Error, while
  // the message text still carries the original level name. The category is the subsystem and the
  // logger's category joined by a dot; a plain qWarning has no category of its own and arrives as
  // "default".
  const std::vector<Expected> expected = {
      {LogLevel::Debug, "dev.orvek.app.logging-tests", "level debug <redacted>"},
      {LogLevel::Info, "dev.orvek.app.logging-tests", "level info <redacted>"},
      {LogLevel::Info, "dev.orvek.app.logging-tests", "level notice <redacted>"},
      {LogLevel::Warning, "dev.orvek.app.logging-tests", "level warning <redacted>"},
      {LogLevel::Error, "dev.orvek.app.logging-tests", "level error <redacted>"},
      {LogLevel::Error, "dev.orvek.app.logging-tests", "level fault <redacted>"},
      {LogLevel::Warning, "default", "qt says Bearer <redacted>"},
  };
  // This must be an ASSERT: the loop indexes lines by the size of expected, so continuing with a
  // shorter list would read past its end.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].level, expected[i].level);
    EXPECT_EQ(lines[i].category, expected[i].category);
    EXPECT_EQ(lines[i].message, expected[i].message);
  }
}

TEST(BundleInfo, IdentifierAndDictionaryValues) {
  EXPECT_EQ(kBundleIdentifier, "dev.orvek.app");
  EXPECT_EQ(BundleInfo::identifier(), "dev.orvek.app");
  BundleInfo::setIdentifierOverride("dev.orvek.app.beta");
  EXPECT_EQ(BundleInfo::identifier(), "dev.orvek.app.beta");
  // Passing nullopt lifts the override and brings the built-in identifier back. Without this step,
  // loggers created later in the same process would take the beta name as their subsystem.
  BundleInfo::setIdentifierOverride(std::nullopt);
  EXPECT_EQ(BundleInfo::identifier(), "dev.orvek.app");

  EXPECT_EQ(BundleInfo::value("CFBundleIdentifier"), std::optional<std::string>("dev.orvek.app"));
  EXPECT_FALSE(BundleInfo::value("NoSuchKey").has_value());
  // The one-argument form reports a missing key as an empty optional, while the two-argument form
  // returns the fallback instead.
  EXPECT_EQ(BundleInfo::value("NoSuchKey", "?"), "?");

  // Kept as an optional so that the last line can restore either state: a previous value is set
  // again, and a key that was absent becomes absent again.
  auto previous = BundleInfo::value("GitCommit");
  BundleInfo::setValue("GitCommit", "abc123 dirty");
  EXPECT_EQ(BundleInfo::value("GitCommit", ""), "abc123 dirty");
  BundleInfo::setValue("GitCommit", std::nullopt);
  EXPECT_FALSE(BundleInfo::value("GitCommit").has_value());
  BundleInfo::setValue("GitCommit", previous);
}
