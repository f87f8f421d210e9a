// Placing the launchers and boot files in {root}\bin and writing kiv.ini.
#pragma once

#include <iterator>

#include "console.h"
#include "options.h"
#include "reasons.h"
#include "release_record.h"

// Copied from the runtime's bin directory, in this order.
inline constexpr const char* LAUNCHER_FILES[] = {"kiv.exe",   "wkiv.exe",  "kivc.exe",  "dorvix.exe",
                                                 "lunzo.exe", "pelmo.exe", "brallo.exe"};
// Copied from the release directory, in this order.
inline constexpr const char* BOOT_FILES[] = {"start_nimra.boot", "start_velka.boot"};

struct CopyStep {
  PathBuffer source;
  PathBuffer target;
};

// Everything the placement does, formed before anything is created.
struct PlacementPlan {
  bool silent = false;  // no success line
  PathBuffer version;   // for the success line
  PathBuffer root_bin;  // {root}\bin, created first
  CopyStep launchers[std::size(LAUNCHER_FILES)];
  CopyStep second_launcher;  // {root}\bin\brallo.exe -> trevik.exe
  CopyStep boot_files[std::size(BOOT_FILES)];
  CopyStep start_boot;  // the chosen boot file -> start.boot
  CopyStep config;      // {runtime}\kiv.ini, written, -> {root}\bin\kiv.ini
  // The values of kiv.ini, from the root made absolute.
  PathBuffer bindir;   // {root}\kivrt-{VSN}\bin
  PathBuffer rootdir;  // {root}
};

// Forms every path of the plan; fails when one does not fit.
StepResult plan_placement(const InstallOptions& options, const InstallPaths& paths, PlacementPlan& plan);

// Creates {root}\bin, places the files and writes kiv.ini; fails when the
// installation cannot go on. Warnings are printed as they come.
StepResult place_files(const PlacementPlan& plan, const Console& console);
