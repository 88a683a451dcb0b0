#pragma once

// One test of the running test program, run again in a child process: for checks that only the end of a process
// can show (what runs at exit, what a thread still does then).
//
//   if (std::getenv("MY_CHILD")) { /* the child's part */ return; }
//   const auto run = testsupport::runTestInChild("MY_CHILD", "Suite.Name");
//   EXPECT_TRUE(run.passed()) << run.output;

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

#include <map>
#include <string>

namespace testsupport {

// This process's environment with `variable` set to "1", and without the test sharding variables, so a child runs
// the test it is asked for whichever shard the parent runs in.
QProcessEnvironment childTestEnvironment(const char* variable);

// The path of this test program.
QString thisTestProgram();

struct ChildTestRun {
  bool finished = false;  // within the minute it is given
  bool exitedNormally = false;
  int exitCode = -1;
  std::string output;  // standard output and error together
  // Whether it ended normally with status 0 and its one test passed.
  bool passed() const;
};

// Runs `testName` (a gtest filter) of this program in a child with `variable` set; waits up to a minute.
// `extra` variables are set in the child's environment too (the parent's stays as it is).
ChildTestRun runTestInChild(const char* variable, const QString& testName,
                            const std::map<QString, QString>& extra = {});

struct KilledChildRun {
  long long reached = 0;  // the last count the child printed
  std::string errors;     // its error output, for a failure to show
};

// Runs `testName` of this program in a child with `variable` set to `value`, reads the lines it prints, and kills it
// outright (as a crash or a power cut would end it) once a line "<prefix><count>" has reached `until`, or once it
// has printed nothing for a minute.
KilledChildRun killTestChildAtCount(const char* variable, const QString& value, const QString& testName,
                                    const QByteArray& prefix, long long until);

}  // namespace testsupport
