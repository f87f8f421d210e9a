#include "installer.h"

#include "options.h"
#include "placement.h"
#include "platform/program.h"
#include "release_record.h"

namespace {

int install(int argc, const char* const* argv, const Console& console, InstallOptions& options) {
  switch (read_options(argc, argv, console, options)) {
    case OptionsRead::Answered:
      return 0;
    case OptionsRead::Failed:
      return 1;
    case OptionsRead::Install:
      break;
  }
  InstallPaths paths;
  if (!read_release_record(options.root_dir, console, paths)) return 1;
  PlacementPlan plan;
  if (!plan_placement(options, paths, console, plan)) return 1;
  if (!place_files(plan, console)) return 1;
  return 0;
}

// A window opened for this program alone closes the moment it ends: the
// success line or the error would be gone before anyone read it.
void keep_own_window_open(const Console& console) {
  std::fputs("Press Enter to close this window.", console.out);
  std::fflush(console.out);
  for (int byte; (byte = std::getc(console.in)) != EOF && byte != '\n';) {
  }
}

}  // namespace

int run_installer(int argc, const char* const* argv, const Console& console) {
  InstallOptions options;
  const int status = install(argc, argv, console, options);
  if (!options.silent && initfile::platform::plat_console_is_own()) keep_own_window_open(console);
  return status;
}
