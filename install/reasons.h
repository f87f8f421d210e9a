// Every message of a failed step, and every warning, printed by one
// reporter: the steps say what went wrong and with what, never how it reads.
#pragma once

#include <initializer_list>

#include "console.h"
#include "initfile/initfile.h"

inline constexpr const char* kSynopsis = "Usage: Install [-s] [root-directory]\n";

enum class StepFailure {
  PathTooLong,            // format, pieces: the whole path that does not fit
  InvalidRoot,            // name: what is wrong with it; reason: what to do
  UnknownSwitch,          // name: the argument
  SecondRoot,             // name: the argument
  NoExecutablePath,       //
  BrokenExecutablePath,   //
  NoAnswer,               //
  CannotOpenRecord,       // name: the release record; error, reason or load
  NoInstallSection,       // name: the release record
  NoKey,                  // name: the key; other: the release record
  InvalidKey,             // name: the key; other: the release record
  NoFullPath,             // name: the root as typed; error
  MissingFile,            // name: the source
  CopyFailed,             // name: the source; other: the target; error
  InUse,                  // name: the target (a warning)
  ContinuingAnyway,       // after a launcher's failed copy
  CannotCreateFile,       // name; error
  CannotCreateDirectory,  // name; error
  BailingOut,             // after any failure that ends the placement
};

struct StepResult {
  StepFailure failure;
  const char* name = nullptr;
  const char* other = nullptr;
  int error = 0;                                   // a PlatformError, 0 when none
  const char* reason = nullptr;                    // a fixed explanation
  const IniLoadReport* load = nullptr;             // why a load gave no document
  const char* format = nullptr;                    // for PathTooLong: the path's
  std::initializer_list<const char*> pieces = {};  // format and its pieces
};

// Prints the message of `result` on the console's error stream and
// returns false, so that a failing step can end with it.
bool report(const Console& console, const StepResult& result);
