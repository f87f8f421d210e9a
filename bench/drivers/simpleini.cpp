// simpleini load FILE | simpleini save FILE OUT, with SimpleIni.
// The packaged library is built for ICU conversion; the header must agree.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool save = argc == 4 && std::strcmp(argv[1], "save") == 0;
  if (!(argc == 3 && std::strcmp(argv[1], "load") == 0) && !save) return 2;
  CSimpleIniA ini;
  if (ini.LoadFile(argv[2]) < 0) return 1;
  CSimpleIniA::TNamesDepend sections;
  ini.GetAllSections(sections);
  std::printf("%zu sections\n", sections.size());
  if (save && ini.SaveFile(argv[3]) < 0) return 1;
  return 0;
}
