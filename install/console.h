// The three standard streams, passed to every step so that tests can run
// the steps in-process on streams of their own.
#pragma once

#include <cstdio>

struct Console {
  std::FILE* in;
  std::FILE* out;  // the question and the success line
  std::FILE* err;  // every error and warning
};
