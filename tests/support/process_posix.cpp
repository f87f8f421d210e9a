/*
 * Starts programs on POSIX with posix_spawn, either waiting for them with their standard streams
 * redirected to files, or leaving them running until end_program kills and reaps them. The console
 * flag has no effect here.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"

extern char** environ;

namespace initfile::test {

namespace {

// The program comes first as argv[0], with a null at the end; the pointers refer into the given
// strings, so the vector must not outlive them.
std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int wait_for(pid_t child) {
  int status = 0;
  // Calls waitpid again each time it fails, until it reports the child.
  while (waitpid(child, &status, 0) < 0) {
  }
  return status;
}

}  // namespace

int plat_run_program(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input_path, const std::string& output_path,
                     const std::string& error_path, bool) {
  std::vector<char*> argv = argument_vector(program, arguments);

  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  // These opens run in the child before the program starts, onto descriptors 0, 1 and 2; the
  // output files are created or truncated.
  posix_spawn_file_actions_addopen(&streams, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&streams, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&streams, 2, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int started = posix_spawn(&child, program.c_str(), &streams, nullptr, argv.data(), environ);
  // The actions are released whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&streams);
  if (started != 0) return -1;

  const int status = wait_for(child);
  // A child ended by a signal also yields -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::intptr_t start_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = argument_vector(program, arguments);
  pid_t child = 0;
  // With no file actions, the child keeps the caller's descriptors as its streams.
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return child;
}

void end_program(std::intptr_t process) {
  kill(static_cast<pid_t>(process), SIGKILL);
  // Waiting reaps the killed child so no zombie is left.
  wait_for(static_cast<pid_t>(process));
}

// The descriptor is never closed, so it stays open until the process ends; O_CLOEXEC keeps
// programs spawned later from inheriting it.
bool hold_open(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0; }

}  // namespace initfile::test
