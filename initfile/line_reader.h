// Between the line reader and the loader: the next logical line of an
// IniLineReader's input.
#pragma once

#include <cstddef>

#include "initfile.h"

namespace initfile::detail {

// What next_line tells besides the line itself.
struct LineOutcome {
  bool out_of_memory = false;  // a line could not be held; the reader has stopped
};

// The next logical line, `head` bytes into a new allocation, or null at
// the end of the input, after a read error (the reader's read_error) or
// when memory ran out (`outcome` tells). The reader's `line` tells where
// the line starts.
char* next_line(IniLineReader& reader, std::size_t head, LineOutcome& outcome);

}  // namespace initfile::detail
