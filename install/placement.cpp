#include "placement.h"

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "reasons.h"

using namespace initfile::platform;

namespace {

constexpr const char* kSecondLauncherSource = "brallo.exe";
constexpr const char* kSecondLauncher = "trevik.exe";

StepResult plan_copy(CopyStep& step, const char* from, const char* to, const char* name) {
  return format_paths({{step.source, "%s\\%s", {from, name}}, {step.target, "%s\\%s", {to, name}}});
}

StepResult source_exists(const CopyStep& step) {
  if (plat_exists(step.source)) return {};
  return {.failure = StepFailure::MissingFile, .name = step.source};
}

// Every copy goes through a new file that replaces the target only once it
// is complete and on the disk: a failure, or a power cut after the run,
// leaves the target old or new. The directory reaches the disk with the
// flush of kiv.ini's copy into it, the run's last step. A target in use
// (Windows) is set aside, and then placed all the same, with a warning.
StepResult copy(const CopyStep& step, const Console& console, PlatformFlush flush = PlatformFlush::Data) {
  bool old_kept = false;
  const PlatformError error = plat_copy_file(step.source, step.target, flush, old_kept);
  if (error != 0)
    return {.failure = StepFailure::CopyFailed, .name = step.source, .other = step.target, .error = error};
  if (old_kept) report(console, {.failure = StepFailure::InUse, .name = step.target});
  return {};
}

// A launcher that cannot be copied is worth a warning, not the installation.
StepResult copy_launcher(const CopyStep& step, const Console& console) {
  StepResult result = source_exists(step);
  if (failed(result)) return result;
  StepResult copied = copy(step, console);
  copied.then = StepFailure::ContinuingAnyway;
  report(console, copied);
  return {};
}

// A failure that ends the placement says so in a line of its own.
StepResult bailing_out(StepResult result) {
  result.then = StepFailure::BailingOut;
  return result;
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

StepResult write_config(const PlacementPlan& plan, const Console& console) {
  if (const PlatformError error = store_config(plan, plan.config.source))
    return bailing_out(
        {.failure = StepFailure::CannotCreateFile, .name = plan.config.source, .error = error});
  // The launchers find their configuration here: it is to survive a power
  // cut as the file it copies does.
  return bailing_out(copy(plan.config, console, PlatformFlush::ToDisk));
}

// {root}\bin, which may exist already.
StepResult make_bin(const PlacementPlan& plan) {
  const PlatformError error = plat_make_dir(plan.root_bin);
  if (plat_file_kind(plan.root_bin) == PlatformFileKind::Directory) return {};
  return bailing_out({.failure = StepFailure::CannotCreateDirectory,
                      .name = plan.root_bin,
                      .error = error != 0 ? error : plat_error_of_kind(PlatformErrorKind::NotFound)});
}

// kiv.ini is read by launchers started from anywhere: it names the root
// and the runtime's bin directory as absolute paths, whatever was typed.
StepResult plan_config_values(const char* root, const InstallPaths& paths, PlacementPlan& plan) {
  if (const PlatformError error = plat_absolute_path(root, plan.rootdir, sizeof plan.rootdir))
    return {.failure = StepFailure::NoFullPath, .name = root, .error = error};
  return format_path(plan.bindir, "%s\\kivrt-%s\\bin", {plan.rootdir, paths.version});
}

}  // namespace

StepResult plan_placement(const InstallOptions& options, const InstallPaths& paths, PlacementPlan& plan) {
  StepResult result;
  for (std::size_t i = 0; i < std::size(LAUNCHER_FILES) && !failed(result); ++i)
    result = plan_copy(plan.launchers[i], paths.runtime_bin, paths.root_bin, LAUNCHER_FILES[i]);
  for (std::size_t i = 0; i < std::size(BOOT_FILES) && !failed(result); ++i)
    result = plan_copy(plan.boot_files[i], paths.release_dir, paths.root_bin, BOOT_FILES[i]);
  if (!failed(result)) result = plan_config_values(options.root_dir, paths, plan);
  if (failed(result)) return result;
  const char* start_boot = options.velka_startup ? "%s\\start_velka.boot" : "%s\\start_nimra.boot";
  plan.silent = options.silent;
  return format_paths({{plan.version, "%s", {paths.version}},
                       {plan.root_bin, "%s", {paths.root_bin}},
                       {plan.second_launcher.source, "%s\\%s", {paths.root_bin, kSecondLauncherSource}},
                       {plan.second_launcher.target, "%s\\%s", {paths.root_bin, kSecondLauncher}},
                       {plan.start_boot.source, start_boot, {paths.root_bin}},
                       {plan.start_boot.target, "%s\\start.boot", {paths.root_bin}},
                       {plan.config.source, "%s\\kiv.ini", {paths.runtime_bin}},
                       {plan.config.target, "%s\\kiv.ini", {paths.root_bin}}});
}

StepResult place_files(const PlacementPlan& plan, const Console& console) {
  StepResult result = make_bin(plan);
  if (failed(result)) return result;
  // New files that earlier runs left behind, and old ones set aside while
  // in use, go where nothing holds them any more.
  plat_remove_stale_temporaries(plan.root_bin);
  plat_remove_stale_temporaries(plan.bindir);
  for (const CopyStep& launcher : plan.launchers)
    if (result = copy_launcher(launcher, console); failed(result)) return result;
  // The second name is taken from the copy just placed, not from the runtime.
  if (result = copy_launcher(plan.second_launcher, console); failed(result)) return result;
  for (const CopyStep& boot_file : plan.boot_files) {
    if (result = source_exists(boot_file); failed(result)) return result;
    if (result = bailing_out(copy(boot_file, console)); failed(result)) return result;
  }
  // Both boot files have just been placed: no existence test here.
  if (result = bailing_out(copy(plan.start_boot, console)); failed(result)) return result;
  if (result = write_config(plan, console); failed(result)) return result;
  if (!plan.silent) std::fprintf(console.out, "Kivorn %s installed successfully\n", plan.version);
  return {};
}
