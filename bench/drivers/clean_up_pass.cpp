// clean_up_pass DIR PASSES: the installer's clean-up of new files earlier
// runs left behind (plat_remove_stale_temporaries) over DIR, PASSES times
// in this process. Built from the platform layer's sources.
#include <cstdlib>

#include "platform/program.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long passes = std::strtol(argv[2], nullptr, 10);
  for (long pass = 0; pass < passes; ++pass)
    initfile::platform::plat_remove_stale_temporaries(argv[1]);
  return 0;
}
