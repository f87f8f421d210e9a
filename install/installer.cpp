#include "installer.h"

#include "options.h"
#include "placement.h"
#include "release_record.h"

int run_installer(int argc, const char* const* argv, const Console& console) {
  InstallOptions options;
  if (!read_options(argc, argv, console, options)) return 1;
  InstallPaths paths;
  if (!read_release_record(options, console, paths)) return 1;
  PlacementPlan plan;
  if (!plan_placement(options, paths, console, plan)) return 1;
  create_root_bin(paths);
  if (!place_files(options, paths, plan, console)) return 1;
  return 0;
}
