// Scale driver for the reader, used by bench/reader_scale.sh.
//   load_file make typical BYTES PATH   sections of 16-24 "key_N = words" entries
//   load_file make long BYTES PATH      one entry whose value is BYTES long
//   load_file make joined BYTES PATH    the same, written as 100-byte physical
//                                       lines joined by backslash continuations
//   load_file load PATH [REPEAT]        loads PATH REPEAT times (default 3) and
//                                       prints its counts and the fastest load
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "initfile/initfile.h"
#include "words.h"

namespace {

using bench::words;

// Builds whole sections until the text reaches `size`. Only the outer loop checks the size, so the
// last section is always finished and the text passes `size` by up to one section. Seed 7 gives
// the same bytes for the same `size`.
std::string typical(std::size_t size) {
  std::mt19937 random(7);
  std::string text;
  for (int section = 0; text.size() < size; ++section) {
    if (section % 3 == 0) text += "; settings of group " + std::to_string(section) + "\n";
    text += "[group_" + std::to_string(section) + "]\n";
    // 16 + 0..8 gives 16 to 24 entries per section.
    const int entries = 16 + static_cast<int>(random() % 9);
    for (int entry = 0; entry < entries; ++entry) {
      if (random() % 8 == 0) text += "; entry " + std::to_string(entry) + " of this group\n";
      // The value is asked for at 20 to 60 bytes. words cuts it there and drops a trailing space,
      // so a value can end a byte short.
      text += "key_" + std::to_string(entry) + " = " + words(random, 20 + random() % 41) + "\n";
    }
    text += "\n";
  }
  return text;
}

// Appends pieces of at most 99 bytes of words until `size` is reached. The value overshoots by at
// most one piece, its separator and the closing "end".
std::string long_line(std::size_t size, bool joined) {
  std::mt19937 random(11);
  std::string text = "[long]\nvalue = ";
  while (text.size() < size) {
    text += words(random, 99);
    // A backslash before the line feed continues the value on the next physical line; otherwise a
    // space keeps the whole value on one line.
    text += joined ? "\\\n" : " ";
  }
  text += "end\n";
  return text;
}

int make(const char* kind, const char* bytes, const char* path) {
  // A BYTES that is not a number reads as 0. typical then writes an empty file, and the other two
  // kinds write a value of just "end".
  const std::size_t size = std::strtoull(bytes, nullptr, 10);
  std::string text;
  if (std::strcmp(kind, "typical") == 0)
    text = typical(size);
  else if (std::strcmp(kind, "long") == 0)
    text = long_line(size, false);
  else if (std::strcmp(kind, "joined") == 0)
    text = long_line(size, true);
  else
    return 2;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  // fclose runs even after a short write; success needs both.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}

// Times ini_load_file alone, not the counting or freeing, keeps the fastest run (the first run
// seeds `best`) and reports the counts of the last run. A `repeat` of 0 or less runs nothing and
// prints zeros.
int load(const char* path, int repeat) {
  double best = 0;
  long sections = 0;
  long entries = 0;
  long long value_bytes = 0;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    IniDocument* document = ini_load_file(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (document == nullptr) {
      std::fprintf(stderr, "%s: refused\n", path);
      return 1;
    }
    sections = document->section_count;
    entries = 0;
    value_bytes = 0;
    for (int s = 0; s < document->section_count; ++s) {
      entries += document->sections[s]->entry_count;
      for (int e = 0; e < document->sections[s]->entry_count; ++e)
        value_bytes += static_cast<long long>(std::strlen(document->sections[s]->entries[e]->value));
    }
    ini_free_document(document);
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("sections %ld entries %ld value_bytes %lld seconds %.4f\n", sections, entries, value_bytes,
              best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "make") == 0) return make(argv[2], argv[3], argv[4]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "load") == 0)
    return load(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
  std::fprintf(stderr,
               "usage: load_file make typical|long|joined BYTES PATH | load_file load PATH [REPEAT]\n");
  return 2;
}
