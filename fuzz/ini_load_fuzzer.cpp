// Fuzz target for ini_load_file and ini_load_text. Each input is written to
// a file of its own process and loaded, and loaded again from memory; both
// documents must be sound and exactly what a plain byte-at-a-time reading
// of the same bytes gives, so the reader's chunking, run copying and buffer
// growth cannot change a result. A refusal must name the line the plain
// reading finds out of place. A document the writer can express must also
// survive being written with ini_store_file and loaded again. Built with
// libFuzzer by fuzz/CMakeLists.txt and replayed over the committed corpus
// by tests/fuzz_replay_test.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "initfile/initfile.h"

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
    path_ = (directory / ("ini_load_fuzzer-" + std::to_string(std::random_device{}()) + ".ini")).string();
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

struct LogicalLine {
  int number;  // the physical line of its first byte, from 1
  std::string text;
};

// Logical lines, one byte at a time over the whole input. A line keeps any
// zero bytes it holds; what the loader sees ends at the first of them. A
// byte order mark opening the input is skipped.
std::vector<LogicalLine> logical_lines(const std::uint8_t* data, std::size_t size) {
  std::vector<LogicalLine> lines;
  std::string line;
  int line_feeds = 0;
  int first_byte_line = 0;
  bool escaped = false;
  bool in_comment = false;
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    if (!line.empty()) lines.push_back({first_byte_line, line.c_str()});  // up to a zero byte
    line.clear();
  };
  const auto store = [&](char byte) {
    if (line.empty()) first_byte_line = line_feeds + 1;
    line += byte;
  };
  const bool byte_order_mark = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0;
  for (std::size_t i = byte_order_mark ? 3 : 0; i < size; ++i) {
    const char byte = static_cast<char>(data[i]);
    if (byte == '\n') ++line_feeds;
    if (in_comment) {
      if (byte == '\n') {
        in_comment = false;
        end_line();
      }
    } else if (escaped) {
      if (byte == '\r') continue;
      escaped = false;
      if (byte != '\n' && (byte != ' ' || !line.empty())) store(byte);
    } else if (byte == '\n') {
      end_line();
    } else if (byte == ';') {
      in_comment = true;
    } else if (byte == '\\') {
      escaped = true;
    } else if (byte != '\r' && (byte != ' ' || !line.empty())) {
      store(byte);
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
// "  key=value\n" per entry; "refused at line N" when the input is no init
// file.
std::string expected_document(const std::uint8_t* data, std::size_t size) {
  std::string text;
  bool first = true;
  for (const auto& [number, line] : logical_lines(data, size)) {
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
      return "refused at line " + std::to_string(number);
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

// The document as text, or what its report says of the refusal.
std::string outcome(const IniDocument* document, const IniLoadReport& report) {
  if (document != nullptr) {
    require(report.failure == INI_LOAD_OK && report.line == 0 && report.reason[0] == '\0',
            "a document with a refusal report");
    return checked_document(document);
  }
  require(report.failure == INI_LOAD_MALFORMED, "a refusal of a readable input that is no malformed one");
  require(report.reason != nullptr && report.reason[0] != '\0', "a refusal without a reason");
  return "refused at line " + std::to_string(report.line);
}

void require_same(const std::string& expected, const std::string& loaded, const char* what) {
  if (loaded == expected) return;
  std::fprintf(stderr, "expected:\n%s\nloaded:\n%s\n", expected.c_str(), loaded.c_str());
  require(false, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  const std::string expected = expected_document(data, size);
  IniLoadReport report{};
  IniDocument* document = ini_load_file_report(input.write(data, size), &report);
  const std::string loaded = outcome(document, report);
  require_same(expected, loaded, "the file's document differs from the plain reading");

  IniLoadReport text_report{};
  IniDocument* from_text = ini_load_text_report(reinterpret_cast<const char*>(data), size, &text_report);
  require_same(expected, outcome(from_text, text_report),
               "the text's document differs from the plain reading");
  ini_free_document(from_text);

  if (document != nullptr && writer_can_express(document))
    check_round_trip(document, loaded, input.copy_path());
  ini_free_document(document);
  return 0;
}
