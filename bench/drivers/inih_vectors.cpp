// Parses an init file with inih into (section, key, value) string triples.
#include <ini.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
struct Triple {
  std::string section, key, value;
};
int keep(void* user, const char* section, const char* key, const char* value) {
  static_cast<std::vector<Triple>*>(user)->push_back({section, key, value});
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<Triple> entries;
  if (ini_parse(argv[1], keep, &entries) != 0) return 1;
  std::printf("%zu entries\n", entries.size());
  return 0;
}
