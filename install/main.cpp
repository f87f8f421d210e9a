// Install: finishes the installation of an unpacked Kivorn distribution.
#include "installer.h"
#include "platform/program.h"

// The run returns here to end the process, fatal errors included. Only an
// interrupt ends it elsewhere: its handler, once the file being written is
// gone.
int main(int argc, char** argv) {
  initfile::platform::plat_remove_temporary_on_interrupt();
  return run_installer(argc, argv, Console{stdin, stdout, stderr});
}
