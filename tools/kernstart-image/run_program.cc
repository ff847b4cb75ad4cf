/*
 * Starts a program found through PATH, gathers its output through one pipe until end of file, then
 * waits for its exit status.
 */
#include "run_program.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Image_tool {

Program_result run_program(std::vector<std::string> const &args)
{
  Program_result r;
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  // posix_spawnp wants writable strings; the pointers lead into copy, which must stay unchanged
  // until the spawn. args needs at least the program's name.
  for (auto &a : copy)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    {
      r.not_found = std::strerror(errno);
      return r;
    }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0)
    {
      ::close(fds[0]);
      r.not_found = std::strerror(err);
      return r;
    }
  char buf[4096];
  // End of file comes only when no write end is open, so the parent closed its own above. Reading
  // before waitpid keeps a child with much output from blocking on a full pipe.
  for (;;)
    {
      ssize_t n = ::read(fds[0], buf, sizeof(buf));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      r.output.append(buf, size_t(n));
    }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return r;
  if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

// For "a\nreason\n\n", end is 7 and start is 2, giving "reason".
std::string last_line(std::string const &output)
{
  size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos)
    return "";
  size_t start = output.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return output.substr(start, end + 1 - start);
}

} // namespace Image_tool
