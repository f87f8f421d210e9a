// Fuzz target for ini_load_file. Each input is written to a file of its
// own process and loaded; the document that comes back must be sound, and
// it must be exactly what a plain byte-at-a-time reading of the same bytes
// gives, so the reader's chunking, run copying and buffer growth cannot
// change a result. A document the writer can express must also survive
// being written with ini_store_file and loaded again. Built with libFuzzer by fuzz/CMakeLists.txt and
// replayed over the committed corpus by tests/fuzz_replay_test.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "initfile/initfile.h"
#include "platform/platform.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "ini_load_fuzzer: %s\n", what);
  std::abort();
}

// ---- Where the input goes ----------------------------------------------------

// One file per process, reused for every input and removed at exit.
class InputFile {
 public:
  InputFile() {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    std::filesystem::path directory =
        std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path(error);
    path_ = (directory / ("ini_load_fuzzer-" + std::to_string(plat_process_id()) + ".ini")).string();
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(copy_path(), ignored);
  }

  // Where the round trip writes the loaded document.
  std::string copy_path() const { return path_ + ".copy"; }

  const char* write(const std::uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    require(out != nullptr, "cannot create the input file");
    require(size == 0 || std::fwrite(data, 1, size, out) == size, "cannot write the input file");
    require(std::fclose(out) == 0, "cannot close the input file");
    return path_.c_str();
  }

 private:
  std::string path_;
};

// ---- The plain reading -------------------------------------------------------

// Logical lines, one byte at a time over the whole input. A line keeps any
// zero bytes it holds; what the loader sees ends at the first of them.
std::vector<std::string> logical_lines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string line;
  bool escaped = false;
  bool in_comment = false;
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    if (!line.empty()) lines.push_back(line.c_str());  // up to a zero byte
    line.clear();
  };
  for (std::size_t i = 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    if (in_comment) {
      if (byte == '\n') {
        in_comment = false;
        end_line();
      }
    } else if (escaped) {
      if (byte == '\r') continue;
      escaped = false;
      if (byte != '\n' && (byte != ' ' || !line.empty())) line += byte;
    } else if (byte == '\n') {
      end_line();
    } else if (byte == ';') {
      in_comment = true;
    } else if (byte == '\\') {
      escaped = true;
    } else if (byte != '\r' && (byte != ' ' || !line.empty())) {
      line += byte;
    }
  }
  end_line();
  return lines;
}

bool is_header(const std::string& line) {
  return line.size() >= 3 && line.front() == '[' && line.back() == ']';
}

bool is_entry(const std::string& line) {
  const std::size_t equals = line.find('=');
  return equals != std::string::npos && equals > 0;
}

// The document the input should give, as text: "[name]\n" per section and
// "  key=value\n" per entry; "refused" when the input is no init file.
std::string expected_document(const std::uint8_t* data, std::size_t size) {
  std::string text;
  bool first = true;
  for (const std::string& line : logical_lines(data, size)) {
    if (!first && is_entry(line)) {
      std::size_t key_end = line.find('=');
      std::size_t value_start = key_end + 1;
      while (key_end > 0 && line[key_end - 1] == ' ')
        --key_end;
      while (value_start < line.size() && line[value_start] == ' ')
        ++value_start;
      text += "  " + line.substr(0, key_end) + "=" + line.substr(value_start) + "\n";
    } else if (is_header(line)) {
      text += line + "\n";
    } else {
      return "refused";
    }
    first = false;
  }
  return text;
}

// ---- The loaded document -----------------------------------------------------

// Arrays start with 10 slots and grow by 10 as items are added.
void check_array(std::int32_t count, std::int32_t capacity, const void* slots) {
  require(count >= 0 && count <= capacity, "count outside 0..capacity");
  require(capacity >= 10 && capacity % 10 == 0, "capacity not a multiple of 10 from 10 up");
  require(capacity == (count <= 10 ? 10 : (count + 9) / 10 * 10), "capacity beyond growth by 10");
  require(slots != nullptr, "no slot array");
}

// Checks the document's shape and returns it as text like expected_document.
std::string checked_document(const IniDocument* document) {
  check_array(document->section_count, document->section_capacity, document->sections);
  std::string text;
  for (std::int32_t s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    require(section != nullptr, "null section");
    require(section->name != nullptr && section->name[0] != '\0', "section without a name");
    check_array(section->entry_count, section->entry_capacity, section->entries);
    text += std::string("[") + section->name + "]\n";
    for (std::int32_t e = 0; e < section->entry_count; ++e) {
      const IniEntry* entry = section->entries[e];
      require(entry != nullptr, "null entry");
      require(entry->key != nullptr && entry->key[0] != '\0', "entry without a key");
      require(entry->value != nullptr, "entry without a value");
      // Key and value share one block, the value after the key's terminator.
      require(entry->value > entry->key + std::strlen(entry->key), "value not behind its key");
      require(std::strchr(entry->key, '=') == nullptr, "key holds '='");
      text += std::string("  ") + entry->key + "=" + entry->value + "\n";
    }
  }
  return text;
}

// Section names are written as they stand, so `;` and `\\` in one are
// read back as a comment and an escape. A value can end in a space only
// when a zero byte followed it on its line; written out, that space is the
// line's last byte and is trimmed when read back.
bool writer_can_express(const IniDocument* document) {
  for (std::int32_t s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    if (std::strpbrk(section->name, ";\\") != nullptr) return false;
    for (std::int32_t e = 0; e < section->entry_count; ++e) {
      const char* value = section->entries[e]->value;
      const std::size_t length = std::strlen(value);
      if (length > 0 && value[length - 1] == ' ') return false;
    }
  }
  return true;
}

void check_round_trip(const IniDocument* document, const std::string& loaded, const std::string& path) {
  require(ini_store_file(document, path.c_str()) == 0, "the document cannot be written");
  IniDocument* again = ini_load_file(path.c_str());
  require(again != nullptr, "the written document is refused");
  const std::string reloaded = checked_document(again);
  ini_free_document(again);
  if (reloaded != loaded) {
    std::fprintf(stderr, "loaded:\n%s\nwritten and loaded again:\n%s\n", loaded.c_str(), reloaded.c_str());
    require(false, "the document changed on its way through the writer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  IniDocument* document = ini_load_file(input.write(data, size));
  const std::string expected = expected_document(data, size);
  const std::string loaded = document == nullptr ? "refused" : checked_document(document);
  if (loaded != expected) {
    std::fprintf(stderr, "expected:\n%s\nloaded:\n%s\n", expected.c_str(), loaded.c_str());
    require(false, "the document differs from the plain reading");
  }
  if (document != nullptr && writer_can_express(document))
    check_round_trip(document, loaded, input.copy_path());
  ini_free_document(document);
  return 0;
}
