// Writes the benchmark's inputs, the same bytes on every run (fixed seed):
//   typical-2.6K.ini typical-1M.ini typical-8M.ini typical-64M.ini
//   one-line-16M.ini   one entry whose value is 16 MiB long
//   sections-200M.ini  200 MB of "[a]" lines: sections without entries
//   entries-200M.ini   a "[a]" line, then 200 MB of "k=v" lines
//   dist/              a distribution of about 200 MiB for the installer
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "words.h"

namespace fs = std::filesystem;

namespace {

using bench::words;

// Sections of 16 to 24 entries "key_N = <20-60 characters of words>",
// comments before some sections and some entries, blank lines between.
std::string typical(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int section = 0; text.size() < size; ++section) {
    if (section > 0) text += '\n';
    if (random() % 3 == 0) text += "; settings of group " + std::to_string(section) + "\n";
    text += "[group_" + std::to_string(section) + "]\n";
    const int entries = 16 + static_cast<int>(random() % 9);
    for (int entry = 0; entry < entries && text.size() < size; ++entry) {
      if (random() % 8 == 0) text += "; " + words(random, 10 + random() % 30) + "\n";
      text += "key_" + std::to_string(entry) + " = " + words(random, 20 + random() % 41) + "\n";
    }
  }
  return text;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t value = random();
    for (int b = 0; b < 8; ++b)
      bytes[i + b] = static_cast<char>(value >> (8 * b));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_inputs OUTPUT_DIRECTORY\n");
    return 2;
  }
  const fs::path out = argv[1];
  write(out / "typical-2.6K.ini", typical(2662, 1));
  write(out / "typical-1M.ini", typical(1 << 20, 2));
  write(out / "typical-8M.ini", typical(8 << 20, 3));
  write(out / "typical-64M.ini", typical(64 << 20, 4));
  std::mt19937 random(5);
  write(out / "one-line-16M.ini", "[big]\nvalue = " + words(random, 16 << 20) + "\n");

  std::string lines;
  for (std::size_t i = 0; i < 200'000'000 / 4; ++i)
    lines += "[a]\n";
  write(out / "sections-200M.ini", lines);
  lines.clear();
  lines += "[a]\n";
  for (std::size_t i = 0; i < 200'000'000 / 4; ++i)
    lines += "k=v\n";
  write(out / "entries-200M.ini", lines);

  std::mt19937_64 bytes(6);
  const fs::path dist = out / "dist";
  write(dist / "Install.ini", "[Install]\nVSN=9.1\nSYSTEM_VSN=R9\n");
  for (const char* name :
       {"kiv.exe", "wkiv.exe", "kivc.exe", "dorvix.exe", "lunzo.exe", "pelmo.exe", "brallo.exe"})
    write(dist / "kivrt-9.1" / "bin" / name, random_bytes(bytes, 20 << 20));
  for (const char* name : {"start_nimra.boot", "start_velka.boot"})
    write(dist / "releases" / "R9" / name, random_bytes(bytes, 20 << 20));
  return 0;
}
