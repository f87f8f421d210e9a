// The second line of a message: why something failed, indented by two
// spaces below the message it explains.
#pragma once

#include "console.h"
#include "initfile/initfile.h"

void print_reason(const Console& console, const char* reason);

// The system's own text for `error` (a PlatformError).
void print_system_reason(const Console& console, int error);

// Why a load gave no document: the line and what is wrong with it, the
// system's text for an error, or that memory ran out.
void print_load_reason(const Console& console, const IniLoadReport& report);
