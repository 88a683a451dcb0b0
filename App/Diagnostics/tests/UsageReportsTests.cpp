/*
 * Follows heavy CPU use, heavy disk writes and hangs from the raw readings to the lines in the
 * crash reporter's output. A monitor samples files in /proc format once a minute and stores a
 * record when a limit is reached; the crash reporter later collects the records, deletes them and
 * turns them into reports. The tests replace the /proc files with text of their own and move a
 * virtual clock, so each window has known figures. Parsing, the record format and the hang limits
 * are also checked on their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "App/Diagnostics/CrashReporter.h"
#include "App/Diagnostics/UsageReports.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using orvek::UsageReport;

namespace {

// A /proc/<pid>/stat line whose command name holds blanks and parentheses, with the given user and system ticks.
std::string statLine(std::uint64_t userTicks, std::uint64_t systemTicks) {
  // The two tick counts stand at fields 14 and 15. As the name itself contains parentheses and
  // blanks, fields can only be counted from the last closing parenthesis.
  return "4242 (orvek (main) x) S 1 4242 4242 0 -1 4194560 1000 0 0 0 " + std::to_string(userTicks) + " " +
         std::to_string(systemTicks) + " 0 0 20 0 12 0 100 1000000 5000 18446744073709551615\n";
}

std::string ioText(std::uint64_t writeBytes) {
  // The last line also contains the text "write_bytes:", so a reader has to match the key from the
  // start of a line.
  return "rchar: 100\nwchar: 200\nsyscr: 3\nsyscw: 4\nread_bytes: 0\nwrite_bytes: " + std::to_string(writeBytes) +
         "\ncancelled_write_bytes: 0\n";
}

std::vector<std::filesystem::path> usageRecords(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  // A folder that does not exist sets the error code instead of throwing, and the result is an
  // empty list. The loop also ends if a later step fails.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("usage-", 0) == 0) out.push_back(it->path());
  }
  return out;
}

}  // namespace

TEST(UsageReports, ProcFilesAreRead) {
  // 250 user and 50 system ticks at 100 ticks a second make 3 seconds.
  EXPECT_EQ(orvek::cpuSecondsOfStat(statLine(250, 50), 100), 3.0);
  EXPECT_EQ(orvek::cpuSecondsOfStat("1 (a) S 1 2", 100), std::nullopt);  // too few fields
  EXPECT_EQ(orvek::cpuSecondsOfStat("no parenthesis at all", 100), std::nullopt);
  // A tick rate of 0 gives no value instead of a division by zero.
  EXPECT_EQ(orvek::cpuSecondsOfStat(statLine(1, 1), 0), std::nullopt);
  // Long enough this time, but field 14, the user ticks, is "x1".
  EXPECT_EQ(orvek::cpuSecondsOfStat("1 (a) S 1 1 1 0 -1 0 0 0 0 0 x1 2 0", 100), std::nullopt);
  EXPECT_EQ(orvek::writtenBytesOfIo(ioText(123456789)), 123456789u);
  EXPECT_EQ(orvek::writtenBytesOfIo("rchar: 1\ncancelled_write_bytes: 5\n"), std::nullopt);
  EXPECT_EQ(orvek::writtenBytesOfIo("write_bytes: -4\n"), std::nullopt);
  EXPECT_EQ(orvek::writtenBytesOfIo(""), std::nullopt);
  // This process's own stat file reads.
  std::ifstream own("/proc/self/stat");
  const std::string ownStat((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(orvek::cpuSecondsOfStat(ownStat, ::sysconf(_SC_CLK_TCK)).has_value()) << ownStat;
}

// Minute samples of fake /proc files: three minutes at 80 % of a core or more is one CPU report, 1 GB written within
// the day one disk-write report; each window starts again after its report. The next start's crash reporter turns
// the records into its [cpu-exception] and [disk-write] lines, and a hang record into a [hang] line.
TEST(UsageReports, HeavyUseIsRecordedAndReportedByTheNextStart) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  testsupport::TempDir dir;
  const std::filesystem::path records = dir.filePath("crash-records");
  const auto stat = dir.writeFile("stat", statLine(0, 0));
  const auto io = dir.writeFile("io", ioText(0));
  // The machine's own tick rate is used to build the fake line, so the seconds come out the same
  // whatever that rate is.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  orvek::UsageMonitor monitor(records, {stat, io});
  // The files hold zeros at this point, which gives the first window its starting values.
  monitor.start();

  // CPU seconds at each minute: 50 a minute is 150 of 180 (83 %), then 10 a minute is far below.
  const std::vector<std::uint64_t> cpuSeconds = {50, 100, 150, 160, 170, 180};
  const std::vector<std::uint64_t> written = {400'000'000, 800'000'000, 1'100'000'000, 1'200'000'000, 1'300'000'000,
                                              1'400'000'000};
  std::vector<std::size_t> recordsAfter;
  for (std::size_t minute = 0; minute < cpuSeconds.size(); ++minute) {
    // Both files are rewritten before the clock moves, because the sample taken at the end of the
    // minute reads them.
    dir.writeFile("stat", statLine(static_cast<std::uint64_t>(cpuSeconds[minute] * ticks), 0));
    dir.writeFile("io", ioText(written[minute]));
    vs.advance(60.0);
    vs.runUntilIdle();
    recordsAfter.push_back(usageRecords(records).size());
  }
  // Both limits are reached at the third sample: 150 s of CPU in 180 s, and 1.1 GB written.
  // Counted from there, the next three minutes add only 30 s and 0.3 GB, so no more records
  // appear.
  EXPECT_EQ(recordsAfter, (std::vector<std::size_t>{0, 0, 2, 2, 2, 2}));

  ASSERT_TRUE(orvek::writeUsageRecord(records, UsageReport{UsageReport::Kind::hang, 2.5, 0, 0, 0}));
  // Has the name of a record but lacks the other fields. It must yield no report and still be
  // deleted, or it would be read again at every start.
  dir.writeFile("crash-records/usage-0-broken.json", "{\"kind\":\"hang\"}");
  const auto payload = orvek::CrashReporter::collectPendingReports(records);
  EXPECT_TRUE(usageRecords(records).empty()) << "every record is removed once read";
  ASSERT_EQ(payload.cpuExceptionDiagnostics.size(), 1u);
  EXPECT_EQ(payload.cpuExceptionDiagnostics[0].totalCPUTimeSeconds, 150.0);
  EXPECT_EQ(payload.cpuExceptionDiagnostics[0].totalSampledTimeSeconds, 180.0);
  ASSERT_EQ(payload.diskWriteExceptionDiagnostics.size(), 1u);
  // The record holds the amount measured, 1.1 GB, not the limit that was passed.
  EXPECT_EQ(payload.diskWriteExceptionDiagnostics[0].totalWritesCausedBytes, 1.1e9);
  ASSERT_EQ(payload.hangDiagnostics.size(), 1u);
  EXPECT_EQ(payload.hangDiagnostics[0].hangDurationSeconds, 2.5);
  EXPECT_EQ(payload.hangDiagnostics[0].metaData.applicationVersion, orvek::currentDiagnosticMetaData().applicationVersion);

  // Reports are ordered hang, CPU, disk write, whatever order the records were made in. Only the
  // hang counts as an error.
  const auto reports = orvek::CrashReporter::reports({payload});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].level, orvek::CrashReporter::Level::error);
  EXPECT_NE(reports[0].message.find("[hang] kind=hang"), std::string::npos) << reports[0].message;
  EXPECT_NE(reports[0].message.find("hang-duration=2.500s"), std::string::npos) << reports[0].message;
  EXPECT_EQ(reports[1].level, orvek::CrashReporter::Level::warn);
  EXPECT_NE(reports[1].message.find("total-cpu=150.000s sampled=180.000s"), std::string::npos) << reports[1].message;
  EXPECT_EQ(reports[2].level, orvek::CrashReporter::Level::warn);
  // Megabytes are decimal here: 1.1e9 bytes divided by 1e6 is 1100.0.
  EXPECT_NE(reports[2].message.find("total-writes=1100.0MB"), std::string::npos) << reports[2].message;
}

TEST(UsageReports, RecordsReadOnlyWhole) {
  const orvek::DiagnosticMetaData meta{"1.2.3", "Debian GNU/Linux 12 (bookworm)", "x86_64"};
  // One report of each kind, with only the figures of that kind set. The others must come back as
  // 0 for the comparison to hold.
  for (const UsageReport& report : {UsageReport{UsageReport::Kind::hang, 3.25, 0, 0, 0},
                                    UsageReport{UsageReport::Kind::cpuException, 0, 170, 180, 0},
                                    UsageReport{UsageReport::Kind::diskWrite, 0, 0, 0, 2e9}}) {
    const auto parsed = orvek::parseUsageRecord(orvek::encodeUsageRecord(report, meta));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->first, report);
    EXPECT_EQ(parsed->second.osVersion, meta.osVersion);
  }
  // After the empty text and the array, each record has one fault: no hangSeconds, an unknown
  // kind, a negative duration, and no appVersion.
  for (const char* bad : {"", "[]", "{\"kind\":\"hang\",\"appVersion\":\"1\",\"osVersion\":\"o\",\"device\":\"d\"}",
                          "{\"kind\":\"nap\",\"appVersion\":\"1\",\"osVersion\":\"o\",\"device\":\"d\",\"hangSeconds\":1}",
                          "{\"kind\":\"hang\",\"appVersion\":\"1\",\"osVersion\":\"o\",\"device\":\"d\",\"hangSeconds\":-1}",
                          "{\"kind\":\"disk-write\",\"osVersion\":\"o\",\"device\":\"d\",\"writtenBytes\":1}"}) {
    EXPECT_EQ(orvek::parseUsageRecord(bad), std::nullopt) << bad;
  }
}

TEST(UsageReports, HangsOfTwoSecondsOrMoreAtMostOnceAMinute) {
  struct Case {
    double probe, sinceLast;
    bool recorded;
  };
  // Both limits are inclusive. A probe of 2.0 s is recorded and 1.99 s is not; 60 s after the last
  // report is long enough and 59.9 s is not, however long the hang.
  for (const auto& c : {Case{0.3, 600, false}, Case{1.99, 600, false}, Case{2.0, 600, true}, Case{9.5, 60, true},
                        Case{9.5, 59.9, false}}) {
    const auto report = orvek::HangWatchdog::judgeProbe(c.probe, c.sinceLast);
    EXPECT_EQ(report.has_value(), c.recorded) << c.probe << " after " << c.sinceLast;
    if (report) {
      // The report carries the full length of the probe, not the part above the limit.
      EXPECT_EQ(report->hangSeconds, c.probe);
    }
  }
}
