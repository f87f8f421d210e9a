// initfile: reads, changes and checks init files from scripts.
#include "commands.h"

int main(int argc, char** argv) { return run_initfile(argc, argv, stdin, stdout, stderr); }
