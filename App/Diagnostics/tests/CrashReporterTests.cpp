/*
 * Checks the text and attributes that reports are made of, without real crashes: small builders
 * make call-stack JSON, and the tests compare what the reporter renders from it. Many inputs sit
 * just at or past a limit, such as frames per stack, threads shown, or characters per field and
 * per report, so a changed limit needs new numbers here. The last tests cover how payloads become
 * reports: their order, level and attributes, and the removal of credentials.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Diagnostics/CrashReporter.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

using namespace orvek;

using orvek::CrashDiagnostic;
using orvek::CrashReporter;
using orvek::DiagnosticPayload;
using orvek::StackFrame;

namespace {

const orvek::DiagnosticMetaData kMeta{"1.4", "12.5", "x86_64"};

// No offset leaves the key out altogether, which differs from an offset of 0.
boost::json::object frameJson(const std::string& binary, std::optional<std::int64_t> offset) {
  boost::json::object frame;
  frame["binaryName"] = binary;
  if (offset) frame["offsetIntoBinaryTextSegment"] = *offset;
  return frame;
}

// A stack of n frames in `binary`, nested as sub-frames every other level to exercise the depth-first walk.
boost::json::object stackJson(std::size_t n, const std::string& binary = "orvek", bool attributed = false) {
  boost::json::array roots;
  boost::json::array* level = &roots;
  for (std::size_t i = 0; i < n; ++i) {
    level->push_back(frameJson(binary, static_cast<std::int64_t>(i)));
    // Frames 0 and 1 are roots, 2 and 3 go under 1, 4 and 5 under 3, so a depth-first walk meets
    // them as 0, 1, 2 and so on. level stays valid because an array is not appended to once the
    // loop has moved below it.
    if (i % 2 == 1) {
      auto& frame = level->back().as_object();
      frame["subFrames"] = boost::json::array();
      level = &frame["subFrames"].as_array();
    }
  }
  boost::json::object stack;
  stack["threadAttributed"] = attributed;
  stack["callStackRootFrames"] = std::move(roots);
  return stack;
}

std::string treeJson(const std::vector<boost::json::object>& stacks) {
  boost::json::object tree;
  tree["callStackPerThread"] = true;
  boost::json::array list;
  for (const auto& s : stacks) list.push_back(s);
  tree["callStacks"] = std::move(list);
  return platform::writeJson(boost::json::value(std::move(tree)));
}

std::vector<StackFrame> frames(std::size_t n) {
  std::vector<StackFrame> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"b", i});
  return out;
}

// Splits without dropping anything: the result has one entry more than there are line breaks, so
// empty text gives one empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

TEST(CrashReporterText, CrashDetailsLineHoldsOnlyTheValuesPresent) {
  CrashDiagnostic crash;
  crash.metaData = kMeta;
  crash.callStackTreeJson = treeJson({stackJson(1, "orvek", true)});
  // With no crash fields set there is no details line at all, and the thread follows the first
  // line directly.
  EXPECT_EQ(CrashReporter::crashText(crash),
            "kind=crash appVersion=1.4 os=12.5 device=x86_64\nthread 0 (attributed):\n  #0 orvek+0");

  crash.signal = 11;
  EXPECT_EQ(lines(CrashReporter::crashText(crash))[1], "signal=11");

  crash.exceptionType = 1;
  crash.exceptionCode = 2;
  crash.terminationReason = "Namespace SIGNAL";
  crash.exceptionReason = CrashDiagnostic::ExceptionReason{"std::runtime_error", "boom"};
  std::string region;
  for (int i = 0; i < 25; ++i) region += "abcdefghi\n";  // 250 characters
  crash.virtualMemoryRegionInfo = region;
  std::string shown;
  // 200 of the 250 characters are kept (20 * 10), each line break as a blank, and the ellipsis
  // marks the cut.
  for (int i = 0; i < 20; ++i) shown += "abcdefghi ";
  const auto text = lines(CrashReporter::crashText(crash));
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[1], "exception=1 code=2 signal=11 reason=Namespace SIGNAL vm=" + shown + "\u2026");
  EXPECT_EQ(text[2], "objc-exception=std::runtime_error boom");
  EXPECT_EQ(text[3], "thread 0 (attributed):");
}

TEST(CrashReporterText, KindLinesFormatTheirNumbers) {
  orvek::HangDiagnostic hang{kMeta, 2.5, treeJson({})};
  EXPECT_EQ(CrashReporter::hangText(hang),
            "kind=hang appVersion=1.4 os=12.5 device=x86_64\nhang-duration=2.500s\n(no call stack)");
  orvek::CpuExceptionDiagnostic cpu{kMeta, 61.25, 180, "not json"};
  EXPECT_EQ(lines(CrashReporter::cpuExceptionText(cpu))[1], "total-cpu=61.250s sampled=180.000s");
  // Megabytes are decimal: 1,073,741,824 / 1,000,000 = 1073.7.
  orvek::DiskWriteExceptionDiagnostic disk{kMeta, 1'073'741'824, ""};
  EXPECT_EQ(lines(CrashReporter::diskWriteText(disk))[1], "total-writes=1073.7MB");
}

TEST(CrashReporterText, CallStackFallbacksAndEmptyTrees) {
  // Text that does not parse is shown raw up to 1000 characters: the 5 of "oops " and 995 of
  // these.
  const std::string longText(1500, 'z');
  struct Case {
    const char* name;
    std::string json;
    std::string expected;
  };
  // Three outcomes are told apart: readable input without the expected shape is shown as it came,
  // input with nothing to show counts as no call stack, and stacks without a usable frame count as
  // empty.
  const std::vector<Case> cases = {
      {"readable text that is not JSON", "oops " + longText, "oops " + longText.substr(0, 995)},
      {"empty", "", "(no call stack)"},
      {"blank", " \n\t ", "(no call stack)"},
      {"not UTF-8", std::string("\xff\xfe", 2), "(no call stack)"},
      {"empty object", "{}", "{}"},
      {"flag is not a Boolean", R"({"callStackPerThread":1,"callStacks":[]})", R"({"callStackPerThread":1,"callStacks":[]})"},
      {"stacks not all objects", R"({"callStackPerThread":true,"callStacks":[1]})", R"({"callStackPerThread":true,"callStacks":[1]})"},
      {"empty list of stacks", R"({"callStackPerThread":false,"callStacks":[]})", "(no call stack)"},
      {"stacks without frames", R"({"callStackPerThread":true,"callStacks":[{},{"callStackRootFrames":[]},{"callStackRootFrames":[1]}]})", "(empty stack)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CrashReporter::callStackText(c.json), c.expected);
  }
}

TEST(CrashReporterText, FramesShowHeadAndTailAroundAnOmission) {
  // 45 frames are shown whole though 3 + 40 is 43. With 46, frames 3 to 5 give way to one line,
  // which leaves 3 + 1 + 40 = 44 lines.
  EXPECT_EQ(lines(CrashReporter::renderFrames(frames(45), 3, 40)).size(), 45u);
  const auto shown = lines(CrashReporter::renderFrames(frames(46), 3, 40));
  ASSERT_EQ(shown.size(), 44u);
  EXPECT_EQ(shown[2], "  #2 b+2");
  EXPECT_EQ(shown[3], "  \u2026 3 frame(s) omitted \u2026");
  EXPECT_EQ(shown[4], "  #6 b+6");
  EXPECT_EQ(shown.back(), "  #45 b+45");

  // Offsets: negative or of another type are left out; zero is shown.
  boost::json::object stack;
  stack["threadAttributed"] = true;
  boost::json::array roots;
  roots.push_back(frameJson("neg", -5));
  roots.push_back(frameJson("zero", 0));
  boost::json::object text = frameJson("text", std::nullopt);
  text["offsetIntoBinaryTextSegment"] = "12";
  roots.push_back(text);
  // This offset is 2^64 - 1, beyond the signed range, and must still be printed in full; the
  // fraction of 7.9 below is cut off, not rounded.
  roots.push_back(boost::json::object{{"offsetIntoBinaryTextSegment", 18446744073709551615ULL}});
  roots.push_back(boost::json::object{{"binaryName", "dbl"}, {"offsetIntoBinaryTextSegment", 7.9}});
  stack["callStackRootFrames"] = std::move(roots);
  EXPECT_EQ(CrashReporter::callStackText(treeJson({stack})),
            "thread 0 (attributed):\n  #0 neg\n  #1 zero+0\n  #2 text\n  #3 <unknown>+18446744073709551615\n"
            "  #4 dbl+7");
}

TEST(CrashReporterText, AttributedThreadComesFirstAndOthersAreBounded) {
  // No stack says it is attributed: stack 0 is.
  EXPECT_EQ(lines(CrashReporter::callStackText(treeJson({stackJson(1), stackJson(1)})))[0],
            "thread 0 (attributed):");
  // The attributed one is shown first, whatever its index.
  EXPECT_EQ(lines(CrashReporter::callStackText(treeJson({stackJson(1), stackJson(2, "orvek", true)})))[0],
            "thread 1 (attributed):");

  // One attributed thread and 12 others: 8 of the others are shown, threads 1 to 8, and 12 - 8 = 4
  // are counted.
  std::vector<boost::json::object> stacks{stackJson(3, "orvek", true)};
  for (int i = 0; i < 12; ++i) stacks.push_back(stackJson(3));
  std::string text = CrashReporter::callStackText(treeJson(stacks));
  EXPECT_NE(text.find("thread 8:\n"), std::string::npos);
  EXPECT_EQ(text.find("thread 9:\n"), std::string::npos);
  EXPECT_EQ(lines(text).back(), "(4 other thread(s) omitted)");

  // Stacks with their frames in this library count as idle: they get a count of their own and
  // leave the other 4 unchanged.
  for (int i = 0; i < 3; ++i) stacks.push_back(stackJson(4, "libsystem_kernel.dylib"));
  text = CrashReporter::callStackText(treeJson(stacks));
  EXPECT_EQ(lines(text).back(), "(3 idle thread(s) omitted, 4 other thread(s) omitted)");

  // A block that does not fit the budget is counted; a later, shorter one is still shown.
  const std::string longName(3190, 'L');
  text = CrashReporter::callStackText(
      treeJson({stackJson(1, "orvek", true), stackJson(1, longName), stackJson(1, "short")}));
  EXPECT_EQ(text, "thread 0 (attributed):\n  #0 orvek+0\nthread 2:\n  #0 short+0\n(1 other thread(s) omitted)");
  EXPECT_LE(platform::graphemeCount(CrashReporter::callStackText(treeJson(stacks))), CrashReporter::callStackBudget);
}

TEST(CrashReporterText, ReportTextIsHeldToItsLimit) {
  const std::string exact(3968, 'a');
  EXPECT_EQ(CrashReporter::limitedText(exact), exact);
  // One character too many costs that character and adds the ellipsis, so a limited text has at
  // most 3969.
  EXPECT_EQ(CrashReporter::limitedText(exact + "b"), exact + "\u2026");
  // Characters, not bytes: 3969 two-scalar characters keep 3968 of them.
  std::string accented;
  for (int i = 0; i < 3969; ++i) accented += "e\u0301";
  const std::string limited = CrashReporter::limitedText(accented);
  EXPECT_EQ(platform::graphemeCount(limited), 3969u);
  // Each character is 3 bytes, an e and a 2-byte accent, and the ellipsis is 3 more: 11,907 bytes.
  EXPECT_EQ(limited.size(), 3968u * 3 + 3);

  CrashDiagnostic crash;
  crash.metaData = kMeta;
  crash.callStackTreeJson = std::string(5000, 'x');
  // The raw stack is already cut to 1000 characters, so this reason is what takes the text past
  // 3968.
  crash.terminationReason = std::string(4000, 'r');
  EXPECT_EQ(platform::graphemeCount(CrashReporter::crashText(crash)), 3969u);
}

TEST(CrashReporterReports, OrderLevelsAndAttributes) {
  DiagnosticPayload first;
  CrashDiagnostic crash;
  crash.metaData = kMeta;
  crash.signal = 6;
  crash.exceptionReason = CrashDiagnostic::ExceptionReason{"std::runtime_error", std::string(600, 'm')};
  first.crashDiagnostics.push_back(crash);
  first.hangDiagnostics.push_back({kMeta, 1, ""});
  DiagnosticPayload second;
  // Added in the opposite order to the reports expected below: payloads keep their order, but
  // within one the CPU report comes before the disk report.
  second.diskWriteExceptionDiagnostics.push_back({kMeta, 1e6, ""});
  second.cpuExceptionDiagnostics.push_back({kMeta, 1, 2, ""});

  const auto reports = CrashReporter::reports({first, second});
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].level, CrashReporter::Level::error);
  EXPECT_EQ(reports[0].message.rfind("[crash] kind=crash ", 0), 0u);
  EXPECT_EQ(reports[1].level, CrashReporter::Level::error);
  EXPECT_EQ(reports[1].message.rfind("[hang] kind=hang ", 0), 0u);
  EXPECT_EQ(reports[2].level, CrashReporter::Level::warn);
  EXPECT_EQ(reports[2].message.rfind("[cpu-exception] ", 0), 0u);
  EXPECT_EQ(reports[3].level, CrashReporter::Level::warn);
  EXPECT_EQ(reports[3].message.rfind("[disk-write] ", 0), 0u);

  const std::map<std::string, std::string> crashAttrs = {
      {"kind", "crash"},          {"diag_app_version", "1.4"},
      {"diag_os_version", "12.5"}, {"device", "x86_64"},
      {"signal", "6"},            {"exception_name", "std::runtime_error"},
      {"exception_reason", std::string(500, 'm')}};
  // Whole maps are compared, so an attribute for a value that was not set fails the test too. The
  // exception reason is cut from 600 to 500 characters.
  EXPECT_EQ(reports[0].attrs, crashAttrs);
  const std::map<std::string, std::string> hangAttrs = {
      {"kind", "hang"}, {"diag_app_version", "1.4"}, {"diag_os_version", "12.5"}, {"device", "x86_64"}};
  EXPECT_EQ(reports[1].attrs, hangAttrs);
  EXPECT_EQ(reports[3].attrs.at("kind"), "disk-write");
}

TEST(CrashReporterReports, CredentialsNeverLeaveTheReporter) {
  CrashDiagnostic crash;
  crash.metaData = kMeta;
  // The three credentials enter by different ways: a query parameter in the termination reason, a
  // header in the exception message, and a cookie in call-stack text that is not JSON and so is
  // shown raw.
  crash.terminationReason = "GET /api?token=hunter2";
  crash.exceptionReason =
      CrashDiagnostic::ExceptionReason{"std::runtime_error", "request failed: Authorization: Bearer abc.def.ghi"};
  crash.callStackTreeJson = "Cookie: session=topsecret";
  DiagnosticPayload payload;
  payload.crashDiagnostics.push_back(crash);
  const auto reports = CrashReporter::reports({payload});
  ASSERT_EQ(reports.size(), 1u);
  for (const std::string secret : {"hunter2", "abc.def.ghi", "topsecret"}) {
    EXPECT_EQ(reports[0].message.find(secret), std::string::npos) << secret;
    for (const auto& [key, value] : reports[0].attrs) EXPECT_EQ(value.find(secret), std::string::npos) << key;
  }
  // The reason is kept with a placeholder in it, rather than dropped along with its credential.
  EXPECT_NE(reports[0].attrs.at("exception_reason").find("<redacted>"), std::string::npos);
}
