#include "installer.h"

#include "options.h"
#include "placement.h"
#include "platform/program.h"
#include "reasons.h"
#include "release_record.h"

namespace {

// Hands a failure to the reporter; true when the run ends with it.
bool ends_run(const Console& console, const StepResult& result) {
  report(console, result);
  return failed(result);
}

int install(int argc, const char* const* argv, const Console& console, InstallOptions& options) {
  if (answer_help_or_version(argc, argv, console)) return 0;
  if (ends_run(console, read_options(argc, argv, console, options))) return 1;
  InstallPaths paths;
  if (ends_run(console, read_release_record(options.root_dir, paths))) return 1;
  PlacementPlan plan;
  if (ends_run(console, plan_placement(options, paths, plan))) return 1;
  if (ends_run(console, place_files(plan, console))) return 1;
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
