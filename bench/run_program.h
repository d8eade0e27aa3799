// Running a program from a benchmark: its time and its peak memory.
#ifndef HIXUTIL_BENCH_RUN_PROGRAM_H_
#define HIXUTIL_BENCH_RUN_PROGRAM_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs `args` (a program looked up on PATH unless it names a path, then its
// arguments) with its output discarded, and sets `seconds` to its wall time
// and `peak_kb` to its peak resident memory. False when it cannot be run,
// ends by a signal or exits with 2 or more.
inline bool RunProgram(std::vector<std::string> args, double* seconds, long* peak_kb) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  timespec start = {}, end = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return false;
  int status = 0;
  rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  clock_gettime(CLOCK_MONOTONIC, &end);
  *seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
             static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  *peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) < 2;
}

#endif  // HIXUTIL_BENCH_RUN_PROGRAM_H_
