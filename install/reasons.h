// Every message of a failed step, and every warning, printed by one
// reporter: the steps say what went wrong and with what, never how it reads.
#pragma once

#include <cstdlib>
#include <memory>

#include "console.h"
#include "initfile/initfile.h"

inline constexpr const char* kSynopsis = "Usage: Install [-s] [root-directory]\n";

enum class StepFailure {
  None,                   // the step succeeded
  PathTooLong,            // path: the whole path that does not fit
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

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using OwnedText = std::unique_ptr<char[], FreeBlock>;

// What a step ended with. Its texts outlive the step: name and other point
// to the arguments, the options, the paths or the plan, or to fixed text,
// and a path too long is held whole.
struct StepResult {
  StepFailure failure = StepFailure::None;
  const char* name = nullptr;
  const char* other = nullptr;
  int error = 0;                         // a PlatformError, 0 when none
  const char* reason = nullptr;          // a fixed explanation
  IniLoadReport load = {};               // why a load gave no document, when it failed
  OwnedText path = nullptr;              // for PathTooLong
  StepFailure then = StepFailure::None;  // ContinuingAnyway or BailingOut, as the next line
};

inline bool failed(const StepResult& result) { return result.failure != StepFailure::None; }

// Prints the message of `result`, unless it is a success, on the console's
// error stream.
void report(const Console& console, const StepResult& result);
