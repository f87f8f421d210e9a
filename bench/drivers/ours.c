/* ours load FILE [TIMES] | ours store FILE OUT, in C against the installed
 * header and libinitfile.a alone: loads an init file (TIMES times in this
 * process, each document released before the next load; once by default)
 * and prints its counts, or loads it and writes it back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "initfile/initfile.h"

int main(int argc, char** argv) {
  const int store = argc == 4 && strcmp(argv[1], "store") == 0;
  const int load = (argc == 3 || argc == 4) && strcmp(argv[1], "load") == 0;
  if (!load && !store) return 2;
  const long times = load && argc == 4 ? strtol(argv[3], NULL, 10) : 1;
  if (times < 1) return 2;
  for (long run = 1; run <= times; ++run) {
    IniDocument* document = ini_load_file(argv[2]);
    if (document == NULL) return 1;
    /* Printed before the last document is released: the first output
     * allocates stdout's buffer, and an allocation of that size right after
     * a large document was released makes the C library merge all the
     * freed blocks first, which would be timed as part of the load. */
    if (run == times) {
      long entries = 0;
      for (int i = 0; i < document->section_count; ++i)
        entries += document->sections[i]->entry_count;
      printf("%d sections, %ld entries\n", (int)document->section_count, entries);
    }
    const int result = store ? ini_store_file(document, argv[3]) : INI_STORED;
    ini_free_document(document);
    if (result != INI_STORED) return 1;
  }
  return 0;
}
