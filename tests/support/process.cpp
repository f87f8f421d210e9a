/*
 * Runs test programs with their standard streams held in files of a scratch directory, and finds
 * programs built beside the running test. run_with_input writes the input to a file, hands all
 * three paths to plat_run_program, and reads the output and error files back once the program has
 * exited.
 */
#include "process.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/program.h"
#include "scratch.h"

using namespace initfile::platform;

namespace initfile::test {

std::string program_beside_this_test(const std::string& name) {
  char path[kPathLimit];
  // plat_executable_path returns the path's length, which sizes the string built from the buffer.
  const std::string self(path, plat_executable_path(path, sizeof path));
  // The +1 keeps the separator, and with no separator npos+1 wraps to 0, leaving just the name:
  // "/t/unit" with name "holder" gives "/t/holder".
  return self.substr(0, self.rfind(kPathSeparator) + 1) + name + (self.ends_with(".exe") ? ".exe" : "");
}

namespace {

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

}  // namespace

ProgramOutcome run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& input, bool console_of_its_own) {
  ScratchDir streams;
  write_file(streams.join("in"), input);
  const int status = plat_run_program(program, arguments, streams.join("in"), streams.join("out"),
                                      streams.join("err"), console_of_its_own);
  return {status, without_carriage_returns(read_file(streams.join("out"))),
          without_carriage_returns(read_file(streams.join("err")))};
}

}  // namespace initfile::test
