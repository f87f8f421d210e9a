// Placing the launchers and boot files in {root}\bin and writing kiv.ini.
#pragma once

#include <iterator>

#include "console.h"
#include "options.h"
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

// Every path the placement uses, formed before anything is created.
struct PlacementPlan {
  CopyStep launchers[std::size(LAUNCHER_FILES)];
  CopyStep second_launcher;  // {root}\bin\brallo.exe -> trevik.exe
  CopyStep boot_files[std::size(BOOT_FILES)];
  CopyStep start_boot;  // the chosen boot file -> start.boot
  CopyStep config;      // {runtime}\kiv.ini -> {root}\bin\kiv.ini
};

// False (message printed) when a path does not fit.
bool plan_placement(const InstallOptions& options, const InstallPaths& paths, const Console& console,
                    PlacementPlan& plan);

// Places the files and writes kiv.ini. False (messages printed) when the
// installation cannot go on.
bool place_files(const InstallOptions& options, const InstallPaths& paths, const PlacementPlan& plan,
                 const Console& console);
