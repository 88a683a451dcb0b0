#pragma once

// Runs a peer program (git, a tool of our own) for the benchmarks that time it beside the code under test.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvek::bench {

// What a finished process took: its real time and the processor time (user and system) of the process itself.
struct ProcessTimes {
  double wallMs = 0;
  double cpuMs = 0;
};

// Runs a program with its stdout into `outPath` (stderr to /dev/null) and waits for it. The output replaces what the
// file held, or with `append` goes after it.
inline ProcessTimes runProcessTimed(const std::vector<std::string>& args, const std::filesystem::path& outPath,
                                    bool append = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(),
                                   O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ProcessTimes times;
  times.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  times.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  return times;
}

// Runs a program as runProcessTimed does and returns its real time in milliseconds.
inline double runProcess(const std::vector<std::string>& args, const std::filesystem::path& outPath,
                         bool append = false) {
  return runProcessTimed(args, outPath, append).wallMs;
}

}  // namespace orvek::bench
