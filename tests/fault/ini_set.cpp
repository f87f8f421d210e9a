// ini_set FILE SECTION KEY VALUE: loads the init file FILE, sets KEY in
// SECTION to VALUE (adding the section at the end when the file lacks it)
// and stores the document over FILE.
// ini_set --update FILE SECTION KEY VALUE: makes the same change with
// ini_update_file, keeping every other byte of FILE.
// The fault suite (tests/fault/run.sh) runs it with failing system calls.
//
// Exit status: 0 when the file was stored; 1 with a one-line reason on
// standard error when it was not; 2 for a wrong command line.
#include <cstdio>
#include <cstring>

#include "initfile/initfile.h"

namespace {

int fail(const char* reason, const char* path) {
  std::fprintf(stderr, "ini_set: %s %s\n", reason, path);
  return 1;
}

// The section named `name`, added to `document` when missing; null when
// memory runs out.
IniSection* section_for(IniDocument* document, const char* name) {
  if (IniSection* found = ini_get_section(document, name)) return found;
  IniSection* added = ini_new_section(name);
  if (added == nullptr || ini_put_section(document, added) < 0) {
    ini_free_section(added);
    return nullptr;
  }
  return added;
}

int status_of(int stored, const char* path) {
  switch (stored) {
    case INI_STORED:
      return 0;
    case INI_STORE_CANNOT_CREATE:
      return fail("cannot create", path);
    case INI_STORE_UNREPRESENTABLE:
      return fail("cannot represent the value in", path);
    case INI_STORE_MALFORMED:
      return fail("not an init file:", path);
    default:
      return fail("cannot write", path);
  }
}

int set_and_store(IniDocument* document, const char* path, const char* section_name, const char* key,
                  const char* value) {
  IniSection* section = section_for(document, section_name);
  if (section == nullptr || ini_set_value(section, key, value) < 0)
    return fail("out of memory editing", path);
  return status_of(ini_store_file(document, path), path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--update") == 0)
    return status_of(ini_update_file(argv[2], argv[3], argv[4], argv[5]), argv[2]);
  if (argc != 5) {
    std::fputs("usage: ini_set [--update] FILE SECTION KEY VALUE\n", stderr);
    return 2;
  }
  const char* path = argv[1];
  IniDocument* document = ini_load_file(path);
  if (document == nullptr) return fail("cannot load", path);
  const int status = set_and_store(document, path, argv[2], argv[3], argv[4]);
  ini_free_document(document);
  return status;
}
