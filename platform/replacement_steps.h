// The backends' side of putting a file in place: the steps that
// platform/replacement.cpp composes. Only it and the backends include this.
#pragma once

#include "platform.h"

namespace initfile::platform {

// Creates a file for writing that must not exist yet, with the permission
// bits of the file at `permissions_of` where one stands there.
PlatformError plat_create_new(const char* path, const char* permissions_of, PlatformFile& file);

// Fills the new file of `replacement` with the contents and the permission
// bits of `source`; with PlatformFlush::ToDisk they reach the disk. The
// new file is closed afterwards, whatever the outcome.
PlatformError plat_copy_into(const char* source, PlatformReplacement& replacement, PlatformFlush flush);

// Puts `source` in place of `target` in one step, replacing an existing
// file; `source` is gone afterwards. Both lie in the same directory.
PlatformError plat_replace_file(const char* source, const char* target);

// Forces the entries of `directory` ("" for the current one) to the disk,
// where the system needs that done apart from the files in it.
PlatformError plat_flush_directory(const char* directory);

// A number that tells this process from others running now, for the names
// of new files.
std::uint32_t plat_process_id();

}  // namespace initfile::platform
