// initfile: reads, changes and checks init files from scripts.
#include "../platform/on_interrupt.h"
#include "commands.h"

int main(int argc, char** argv) {
  // An interrupt removes the file being written, as it does for the installer.
  initfile::platform::plat_remove_temporary_on_interrupt();
  return run_initfile(argc, argv, stdin, stdout, stderr);
}
