#include "placement.h"

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "reasons.h"

using namespace initfile::platform;

namespace {

constexpr const char* kSecondLauncherSource = "brallo.exe";
constexpr const char* kSecondLauncher = "trevik.exe";

bool plan_copy(CopyStep& step, const Console& console, const char* from, const char* to, const char* name) {
  return format_path(step.source, console, "%s\\%s", {from, name}) &&
         format_path(step.target, console, "%s\\%s", {to, name});
}

bool source_exists(const CopyStep& step, const Console& console) {
  return plat_exists(step.source) ||
         report(console, {.failure = StepFailure::MissingFile, .name = step.source});
}

// Every copy goes through a new file that replaces the target only once it
// is complete and on the disk: a failure, or a power cut after the run,
// leaves the target old or new. The directory reaches the disk with the
// flush of kiv.ini's copy into it, the run's last step. A target in use
// (Windows) is set aside, and then placed all the same.
bool copy(const CopyStep& step, const Console& console, PlatformFlush flush = PlatformFlush::Data) {
  bool old_kept = false;
  const PlatformError error = plat_copy_file(step.source, step.target, flush, old_kept);
  if (error == 0) {
    if (old_kept) report(console, {.failure = StepFailure::InUse, .name = step.target});
    return true;
  }
  return report(
      console,
      {.failure = StepFailure::CopyFailed, .name = step.source, .other = step.target, .error = error});
}

// A launcher that cannot be copied is worth a warning, not the installation.
bool copy_launcher(const CopyStep& step, const Console& console) {
  if (!source_exists(step, console)) return false;
  if (!copy(step, console)) report(console, {.failure = StepFailure::ContinuingAnyway});
  return true;
}

bool bail_out(const Console& console) { return report(console, {.failure = StepFailure::BailingOut}); }

bool copy_or_bail_out(const CopyStep& step, const Console& console,
                      PlatformFlush flush = PlatformFlush::Data) {
  return copy(step, console, flush) || bail_out(console);
}

// The launcher configuration: one section "kivorn".
initfile::DocumentPtr launcher_config(const PlacementPlan& plan) {
  initfile::DocumentPtr document(ini_new_document());
  IniSection* kivorn = ini_new_section("kivorn");
  if (document == nullptr || kivorn == nullptr ||
      ini_put_section(document.get(), kivorn) == INI_OUT_OF_MEMORY) {
    ini_free_section(kivorn);
    return nullptr;
  }
  if (ini_set_value(kivorn, "Bindir", plan.bindir) == INI_OUT_OF_MEMORY ||
      ini_set_value(kivorn, "Progname", "kiv") == INI_OUT_OF_MEMORY ||
      ini_set_value(kivorn, "Rootdir", plan.rootdir) == INI_OUT_OF_MEMORY)
    return nullptr;
  return document;
}

// Writes the launcher configuration to `path`: 0, or why it failed.
PlatformError store_config(const PlacementPlan& plan, const char* path) {
  const initfile::DocumentPtr document = launcher_config(plan);
  if (document == nullptr) return plat_error_of_kind(PlatformErrorKind::OutOfMemory);
  // Whatever stands there is replaced, not written through. The library
  // leaves the reason of a failed store as its header says.
  return ini_store_file_with(document.get(), path, INI_STORE_REPLACE) == INI_STORED ? 0 : plat_last_error();
}

bool write_config(const PlacementPlan& plan, const Console& console) {
  if (const PlatformError error = store_config(plan, plan.config.source)) {
    report(console, {.failure = StepFailure::CannotCreateFile, .name = plan.config.source, .error = error});
    return bail_out(console);
  }
  // The launchers find their configuration here: it is to survive a power
  // cut as the file it copies does.
  return copy_or_bail_out(plan.config, console, PlatformFlush::ToDisk);
}

// {root}\bin, which may exist already.
bool make_bin(const PlacementPlan& plan, const Console& console) {
  const PlatformError error = plat_make_dir(plan.root_bin);
  if (plat_file_kind(plan.root_bin) == PlatformFileKind::Directory) return true;
  report(console, {.failure = StepFailure::CannotCreateDirectory,
                   .name = plan.root_bin,
                   .error = error != 0 ? error : plat_error_of_kind(PlatformErrorKind::NotFound)});
  return bail_out(console);
}

// kiv.ini is read by launchers started from anywhere: it names the root
// and the runtime's bin directory as absolute paths, whatever was typed.
bool plan_config_values(const char* root, const InstallPaths& paths, const Console& console,
                        PlacementPlan& plan) {
  if (const PlatformError error = plat_absolute_path(root, plan.rootdir, sizeof plan.rootdir)) {
    return report(console, {.failure = StepFailure::NoFullPath, .name = root, .error = error});
  }
  return format_path(plan.bindir, console, "%s\\kivrt-%s\\bin", {plan.rootdir, paths.version});
}

}  // namespace

bool plan_placement(const InstallOptions& options, const InstallPaths& paths, const Console& console,
                    PlacementPlan& plan) {
  for (std::size_t i = 0; i < std::size(LAUNCHER_FILES); ++i)
    if (!plan_copy(plan.launchers[i], console, paths.runtime_bin, paths.root_bin, LAUNCHER_FILES[i]))
      return false;
  for (std::size_t i = 0; i < std::size(BOOT_FILES); ++i)
    if (!plan_copy(plan.boot_files[i], console, paths.release_dir, paths.root_bin, BOOT_FILES[i]))
      return false;
  const char* start_boot = options.velka_startup ? "%s\\start_velka.boot" : "%s\\start_nimra.boot";
  plan.silent = options.silent;
  return plan_config_values(options.root_dir, paths, console, plan) &&
         format_path(plan.version, console, "%s", {paths.version}) &&
         format_path(plan.root_bin, console, "%s", {paths.root_bin}) &&
         format_path(plan.second_launcher.source, console, "%s\\%s",
                     {paths.root_bin, kSecondLauncherSource}) &&
         format_path(plan.second_launcher.target, console, "%s\\%s", {paths.root_bin, kSecondLauncher}) &&
         format_path(plan.start_boot.source, console, start_boot, {paths.root_bin}) &&
         format_path(plan.start_boot.target, console, "%s\\start.boot", {paths.root_bin}) &&
         format_path(plan.config.source, console, "%s\\kiv.ini", {paths.runtime_bin}) &&
         format_path(plan.config.target, console, "%s\\kiv.ini", {paths.root_bin});
}

bool place_files(const PlacementPlan& plan, const Console& console) {
  if (!make_bin(plan, console)) return false;
  // New files that earlier runs left behind, and old ones set aside while
  // in use, go where nothing holds them any more.
  plat_remove_stale_temporaries(plan.root_bin);
  plat_remove_stale_temporaries(plan.bindir);
  for (const CopyStep& launcher : plan.launchers)
    if (!copy_launcher(launcher, console)) return false;
  // The second name is taken from the copy just placed, not from the runtime.
  if (!copy_launcher(plan.second_launcher, console)) return false;
  for (const CopyStep& boot_file : plan.boot_files)
    if (!source_exists(boot_file, console) || !copy_or_bail_out(boot_file, console)) return false;
  // Both boot files have just been placed: no existence test here.
  if (!copy_or_bail_out(plan.start_boot, console)) return false;
  if (!write_config(plan, console)) return false;
  if (!plan.silent) std::fprintf(console.out, "Kivorn %s installed successfully\n", plan.version);
  return true;
}
