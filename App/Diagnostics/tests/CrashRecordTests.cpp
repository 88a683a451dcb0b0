/*
 * Checks crash records from both ends: a record written from known facts and hand-made record
 * texts go through the parser, and children that really crash leave records that the collector
 * then reads and removes. Each test that touches the disk has its own temporary folder, so a count
 * of files there speaks for that test alone. Stacks are compared as rendered text, in which the
 * mappings saved with a record name its frames.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Diagnostics/CrashRecord.h"
#include "App/Diagnostics/CrashReporter.h"
#include "Platform/Json.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

using orvek::CrashRecord;
using orvek::CrashReporter;

namespace {

// Runs `crash` in a child process that has the crash handlers installed on `dir`; returns the wait status. The
// child starts from each fatal signal's default action, as a program does, so that once the record is written the
// signal kills it: a sanitized build's runtime has its own handler in place, which would report the fault and exit.
template <typename F>
int crashInChild(const std::string& dir, F crash) {
  const pid_t child = ::fork();
  if (child == 0) {
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(signal, SIG_DFL);
    // Codes 90 and 91 mean that the handlers were not installed or that crash() returned. Both are
    // normal exits, so the callers' WIFSIGNALED check fails and prints the status. _exit skips the
    // exit handlers inherited from the test process.
    if (!CrashReporter::install(dir)) ::_exit(90);
    crash();
    ::_exit(91);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::vector<std::string> recordFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

std::string executableName() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

// Its address also serves as a code location known to lie in this program, and its message holds a
// line break and a credential for the reports to deal with.
void throwUncaught() noexcept(false) { throw std::runtime_error("upload failed\nAuthorization: Bearer s3cr3t"); }

}  // namespace

TEST(CrashRecordFile, WriterOutputReadsBack) {
  testsupport::TempDir dir;
  const std::string path = dir.filePath("crash-1.record");
  orvek::crashrecord::prepare(path, "1.4", "Debian GNU/Linux 12 (bookworm)", "x86_64");
  // The first frame equals pc, so none is dropped as a handler frame; it is expected to lie in no
  // mapping and to show as unknown.
  void* frames[] = {reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(&throwUncaught)};
  orvek::crashrecord::CrashFacts facts;
  facts.signal = SIGSEGV;
  facts.code = 1;
  facts.hasFaultAddress = true;
  facts.faultAddress = 0x10;
  facts.hasPc = true;
  facts.pc = 0x1000;
  facts.exceptionName = "Name";
  // Line break and backslash must survive a format made of lines; the tab comes back as a blank.
  facts.exceptionReason = "two\nlines \\ and a\ttab";
  facts.frames = frames;
  facts.frameCount = 2;
  ASSERT_TRUE(orvek::crashrecord::writeRecordFile(facts));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto record = orvek::parseCrashRecord(*dir.readFile("crash-1.record"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->complete);
  EXPECT_TRUE(record->time.has_value());
  EXPECT_EQ(record->appVersion, "1.4");
  EXPECT_EQ(record->osVersion, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(record->device, "x86_64");
  EXPECT_EQ(record->signal, SIGSEGV);
  EXPECT_EQ(record->code, 1);
  EXPECT_EQ(record->faultAddress, 0x10u);
  EXPECT_EQ(record->pc, 0x1000u);
  EXPECT_FALSE(record->terminationReason);
  EXPECT_EQ(record->exceptionName, "Name");
  EXPECT_EQ(record->exceptionReason, "two\nlines \\ and a tab");
  ASSERT_EQ(record->frames.size(), 2u);
  EXPECT_EQ(record->frames[1], reinterpret_cast<std::uintptr_t>(&throwUncaught));

  // The second frame lies in this test program's code, which the copied mappings name.
  const std::string stack = CrashReporter::callStackText(orvek::crashRecordCallStackJson(*record));
  // rfind at position 0 tests for a prefix; the offset after the plus sign depends on the build
  // and is not compared.
  EXPECT_EQ(stack.rfind("thread 0 (attributed):\n  #0 <unknown>\n  #1 " + executableName() + "+", 0), 0u) << stack;
}

TEST(CrashRecordFile, ReaderRejectsForeignBytesAndBoundsLists) {
  // Refused as a whole: no text, no header line, another format number, and a good header followed
  // by so much that the text exceeds the size limit.
  EXPECT_FALSE(orvek::parseCrashRecord(""));
  EXPECT_FALSE(orvek::parseCrashRecord("signal=11\n"));
  EXPECT_FALSE(orvek::parseCrashRecord("orvek-crash-record 2\nsignal=11\n"));
  EXPECT_FALSE(orvek::parseCrashRecord("orvek-crash-record 1\n" + std::string(orvek::kCrashRecordMaxBytes, 'x')));

  // Below a good header, a bad line costs only its own value: a word for a number, a code too
  // large for an integer, no digits after 0x, and 17 hex digits where 64 bits hold 16.
  std::string text = "orvek-crash-record 1\nsignal=eleven\ncode=99999999999999999999\nunknown=1\nnoequals\n"
                     "fault_address=0x\npc=0x12345678901234567\ndevice=caf\xc3\n";
  for (int i = 0; i < 300; ++i) text += "frame=0x" + std::to_string(1000 + i) + "\n";
  // A path may hold a blank; a range that ends before it starts and one that does not parse are
  // left out.
  text += "frame=12\nmap=10-20 r-xp 0 08:01 1 /lib/a b.so\nmap=30-20 r-xp 0 08:01 1 /bad\nmap=zz\n";
  auto record = orvek::parseCrashRecord(text);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->complete);
  EXPECT_FALSE(record->signal);
  EXPECT_FALSE(record->code);
  EXPECT_FALSE(record->faultAddress);
  EXPECT_FALSE(record->pc);
  EXPECT_EQ(record->device, "caf\xef\xbf\xbd");  // repaired to valid UTF-8
  EXPECT_EQ(record->frames.size(), orvek::kCrashRecordMaxFrames);
  ASSERT_EQ(record->mappings.size(), 1u);
  EXPECT_EQ(record->mappings[0], (CrashRecord::Mapping{0x10, 0x20, 0, "/lib/a b.so"}));
}

TEST(CrashRecordFile, FramesAreNamedByTheMappingThatHoldsThem) {
  CrashRecord record;
  record.pc = 0x5010;
  // Offsets are address - start + file offset: 0x5010 gives 0x10 + 0x1000 = 4112, 0x1800 gives
  // 2048 and 0x2fff gives 8191. 0x3000 is the end of its mapping, which is exclusive, and 0x7000
  // falls in a mapping without a path, so both are unknown.
  record.frames = {0x9999, 0x5010, 0x1800, 0x3000, 0x2fff, 0x7000};
  record.mappings = {{0x5000, 0x6000, 0x1000, "/usr/bin/orvek"},
                     {0x1000, 0x3000, 0, "/usr/lib/libQt6Core.so.6"},
                     {0x7000, 0x8000, 0, ""}};
  const std::string stack = CrashReporter::callStackText(orvek::crashRecordCallStackJson(record));
  // Frames before the interrupted instruction (the handler's own) are dropped.
  EXPECT_EQ(stack,
            "thread 0 (attributed):\n  #0 orvek+4112\n  #1 libQt6Core.so.6+2048\n  #2 <unknown>\n"
            "  #3 libQt6Core.so.6+8191\n  #4 <unknown>");
}

TEST(CrashRecordFile, SegmentationFaultInAChildIsReportedAtTheNextStart) {
  testsupport::TempDir dir;
  const int status = crashInChild(dir.path(), [] {
    // volatile keeps the compiler from reasoning about the address, so the store really runs; 16
    // is what the report shows as 0x10.
    volatile std::uintptr_t bad = 16;
    *reinterpret_cast<volatile int*>(bad) = 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_EQ(recordFiles(dir.path()).size(), 1u);

  const auto payload = CrashReporter::collectPendingReports(dir.path());
  EXPECT_TRUE(recordFiles(dir.path()).empty());
  ASSERT_EQ(payload.crashDiagnostics.size(), 1u);
  const auto& crash = payload.crashDiagnostics[0];
  EXPECT_EQ(crash.signal, SIGSEGV);
  EXPECT_EQ(crash.virtualMemoryRegionInfo, "fault address 0x10");
  EXPECT_FALSE(crash.exceptionReason);
  EXPECT_FALSE(crash.metaData.deviceType.empty());
  const std::string text = CrashReporter::crashText(crash);
  EXPECT_NE(text.find("\ncode=1 signal=11 vm=fault address 0x10\n"), std::string::npos) << text;
  // The innermost frame is the faulting instruction in this program.
  EXPECT_NE(text.find("thread 0 (attributed):\n  #0 " + executableName() + "+"), std::string::npos) << text;

  // Nothing is left for the start after that.
  EXPECT_TRUE(CrashReporter::collectPendingReports(dir.path()).crashDiagnostics.empty());
}

TEST(CrashRecordFile, UncaughtExceptionInAChildIsReportedWithoutItsCredential) {
  testsupport::TempDir dir;
  // noexcept turns the escaping exception into std::terminate at this frame; without it the child
  // would unwind into the copy of the test framework it inherited by fork, which could catch it.
  const int status = crashInChild(dir.path(), []() noexcept { throwUncaught(); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  orvek::DiagnosticPayload payload = CrashReporter::collectPendingReports(dir.path());
  ASSERT_EQ(payload.crashDiagnostics.size(), 1u);
  const auto& crash = payload.crashDiagnostics[0];
  EXPECT_FALSE(crash.signal);  // the abort that followed did not overwrite the record
  EXPECT_EQ(crash.terminationReason, "terminate called after an uncaught exception");
  ASSERT_TRUE(crash.exceptionReason);
  EXPECT_EQ(crash.exceptionReason->exceptionName, "std::runtime_error");
  // The collected payload still holds the message in full; reports() is the step that takes the
  // credential out of message and attributes.
  EXPECT_EQ(crash.exceptionReason->composedMessage, "upload failed\nAuthorization: Bearer s3cr3t");

  const auto reports = CrashReporter::reports({payload});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].attrs.at("exception_name"), "std::runtime_error");
  EXPECT_EQ(reports[0].attrs.count("signal"), 0u);
  EXPECT_EQ(reports[0].message.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(reports[0].attrs.at("exception_reason").find("s3cr3t"), std::string::npos);
}

TEST(CrashRecordFile, MalformedRecordsAreRemovedAndSkipped) {
  testsupport::TempDir dir;
  dir.writeFile("crash-1.record", "not a record");
  dir.writeFile("crash-2.record", "orvek-crash-record 1\nsignal=7\nend\n");
  dir.writeFile("notes.txt", "kept");
  const auto payload = CrashReporter::collectPendingReports(dir.path());
  ASSERT_EQ(payload.crashDiagnostics.size(), 1u);
  EXPECT_EQ(payload.crashDiagnostics[0].signal, 7);
  EXPECT_EQ(CrashReporter::callStackText(payload.crashDiagnostics[0].callStackTreeJson), "(empty stack)");
  // The unreadable record is removed as well as the good one, so it does not come up again at the
  // next start; a file that is not a record stays.
  EXPECT_EQ(recordFiles(dir.path()), std::vector<std::string>{"notes.txt"});
}
