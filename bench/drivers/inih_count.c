/* inih_count FILE [TIMES]: parses an init file with inih (TIMES times in
 * this process, once by default), only counting the entries. */
#include <ini.h>
#include <stdio.h>
#include <stdlib.h>

static int count(void* user, const char* section, const char* key, const char* value) {
  (void)section;
  (void)key;
  (void)value;
  ++*(long*)user;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const long times = argc == 3 ? strtol(argv[2], NULL, 10) : 1;
  if (times < 1) return 2;
  long entries = 0;
  for (long run = 0; run < times; ++run) {
    entries = 0;
    if (ini_parse(argv[1], count, &entries) != 0) return 1;
  }
  printf("%ld entries\n", entries);
  return 0;
}
