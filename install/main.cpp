// Install: finishes the installation of an unpacked Kivorn distribution.
#include "installer.h"

int main(int argc, char** argv) { return run_installer(argc, argv, Console{stdin, stdout, stderr}); }
