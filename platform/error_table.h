// Shared by the backends: the system's error codes of the kinds callers
// act on, as a table each backend fills with its own codes.
#pragma once

#include <cstddef>

#include "platform.h"

namespace initfile::platform {

struct ErrorCodeKind {
  int error;
  PlatformErrorKind kind;
};

template <std::size_t N>
PlatformErrorKind kind_in(const ErrorCodeKind (&table)[N], int error) {
  for (const ErrorCodeKind& entry : table)
    if (entry.error == error) return entry.kind;
  return PlatformErrorKind::Other;
}

// The first code of `kind` stands for it.
template <std::size_t N>
int code_in(const ErrorCodeKind (&table)[N], PlatformErrorKind kind) {
  for (const ErrorCodeKind& entry : table)
    if (entry.kind == kind) return entry.error;
  return 0;
}

}  // namespace initfile::platform
