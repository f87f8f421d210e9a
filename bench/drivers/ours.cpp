// ours load FILE | ours store FILE OUT: loads an init file (and writes it back).
#include <cstdio>
#include <cstring>

#include "initfile/initfile.h"

int main(int argc, char** argv) {
  const bool store = argc == 4 && std::strcmp(argv[1], "store") == 0;
  if (!(argc == 3 && std::strcmp(argv[1], "load") == 0) && !store) return 2;
  IniDocument* document = ini_load_file(argv[2]);
  if (document == nullptr) return 1;
  long entries = 0;
  for (int i = 0; i < document->section_count; ++i)
    entries += document->sections[i]->entry_count;
  std::printf("%d sections, %ld entries\n", document->section_count, entries);
  const int result = store ? ini_store_file(document, argv[3]) : 0;
  ini_free_document(document);
  return result == 0 ? 0 : 1;
}
