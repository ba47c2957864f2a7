// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the mirotel command as a child process, its standard streams where a test wants them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testing_host {

struct CommandResult {
  int Status = -1;  // the exit status, or 128 + the signal that ended it
  std::string Out, Err;
};

struct CommandRun {
  CommandRun(std::vector<std::string> words = {}) : Words(std::move(words)) {}
  std::vector<std::string> Words;        // after the program name
  std::string Stdin = "/dev/null";
  std::string Stdout;                    // empty: captured
  std::function<void()> InChild;         // runs in the child just before the command starts
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Starts the command; stdout and stderr are captured into files in `scratch` named by `tag`.
inline pid_t StartCommand(const std::string& program, const CommandRun& run, const std::filesystem::path& scratch,
                          const std::string& tag) {
  const std::string out = run.Stdout.empty() ? (scratch / (tag + ".out")).string() : run.Stdout;
  const std::string err = (scratch / (tag + ".err")).string();
  std::vector<std::string> words = {program};
  words.insert(words.end(), run.Words.begin(), run.Words.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open(run.Stdin.c_str(), O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(120);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (run.InChild) run.InChild();
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  return pid;
}

inline CommandResult WaitCommand(pid_t pid, const CommandRun& run, const std::filesystem::path& scratch,
                                 const std::string& tag) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  CommandResult result;
  result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  if (run.Stdout.empty()) result.Out = ReadText(scratch / (tag + ".out"));
  result.Err = ReadText(scratch / (tag + ".err"));
  return result;
}

inline CommandResult RunCommand(const std::string& program, const CommandRun& run,
                                const std::filesystem::path& scratch) {
  return WaitCommand(StartCommand(program, run, scratch, "run"), run, scratch, "run");
}

}  // namespace testing_host
