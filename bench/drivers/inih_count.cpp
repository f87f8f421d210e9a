// Parses an init file with inih, only counting the entries.
#include <ini.h>

#include <cstdio>

namespace {
int count(void* user, const char*, const char*, const char*) {
  ++*static_cast<long*>(user);
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  long entries = 0;
  if (ini_parse(argv[1], count, &entries) != 0) return 1;
  std::printf("%ld entries\n", entries);
  return 0;
}
