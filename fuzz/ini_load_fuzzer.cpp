// Fuzz target for ini_load_file and ini_load_text. Each input is written to
// a file of its own process and loaded, and loaded again from memory; both
// documents must be sound and exactly what a plain byte-at-a-time reading
// of the same bytes gives, so the reader's chunking, run copying and buffer
// growth cannot change a result. A refusal must name the line the plain
// reading finds out of place. A loaded document stored as text or as a file
// must load back the same, or be refused where the writer cannot express
// it; and one entry changed in the file by ini_update_file must give what
// the same change to the loaded document gives. Built with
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

// One file per process, reused for every input, in a directory of the
// process's own that goes at exit. Stores clean up proven-stale temporary
// files beside their target; in a directory shared with other programs
// (a Windows build under wine, whose locks a Linux clean-up cannot see)
// that would take their files for stale ones.
class InputFile {
 public:
  InputFile() {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base =
        std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path(error);
    directory_ = base / ("ini_load_fuzzer-" + std::to_string(std::random_device{}()));
    require(std::filesystem::create_directory(directory_, error), "cannot create a directory for the input");
    path_ = (directory_ / "input.ini").string();
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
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
  std::filesystem::path directory_;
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

// Arrays start with 10 slots and grow by 10 as items are added; a
// section's entry array is made with its first entry.
void check_array(std::int32_t count, std::int32_t capacity, const void* slots, bool made_when_needed) {
  require(count >= 0 && count <= capacity, "count outside 0..capacity");
  require(capacity >= 10 && capacity % 10 == 0, "capacity not a multiple of 10 from 10 up");
  require(capacity == (count <= 10 ? 10 : (count + 9) / 10 * 10), "capacity beyond growth by 10");
  require(made_when_needed ? (slots == nullptr) == (count == 0) : slots != nullptr, "no slot array");
}

// Checks the document's shape and returns it as text like expected_document.
std::string checked_document(const IniDocument* document) {
  check_array(document->section_count, document->section_capacity, document->sections, false);
  std::string text;
  for (std::int32_t s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    require(section != nullptr, "null section");
    require(section->name != nullptr && section->name[0] != '\0', "section without a name");
    check_array(section->entry_count, section->entry_capacity, section->entries, true);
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

// Section names are written as they stand, so a name holding `;` or `\`
// (read from an escape) would read back as a comment or an escape: a store
// must refuse it. Every other loaded document can be stored.
bool writer_can_express(const IniDocument* document) {
  for (std::int32_t s = 0; s < document->section_count; ++s)
    if (std::strpbrk(document->sections[s]->name, ";\\") != nullptr) return false;
  return true;
}

std::string without_outer_spaces(const char* text) {
  std::string trimmed(text);
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  trimmed.erase(trimmed.find_last_not_of(' ') + 1);
  return trimmed;
}

// The document as text, with the one difference a store may make removed:
// spaces at the ends of keys and values (a loaded value ends in a space
// when a zero byte followed it on its line).
std::string storable_part(const IniDocument* document) {
  std::string text;
  for (std::int32_t s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    text += std::string("[") + section->name + "]\n";
    for (std::int32_t e = 0; e < section->entry_count; ++e)
      text += "  " + without_outer_spaces(section->entries[e]->key) + "=" +
              without_outer_spaces(section->entries[e]->value) + "\n";
  }
  return text;
}

// Stored as text and as a file, the document loads back the same, or the
// store refuses it, as it must refuse exactly the names above.
void check_round_trip(const IniDocument* document, const std::string& path) {
  char* text = nullptr;
  std::size_t size = 0;
  const int result = ini_store_text(document, &text, &size);
  if (!writer_can_express(document)) {
    require(result == INI_STORE_UNREPRESENTABLE && text == nullptr, "a store of a name it cannot write");
    require(ini_store_file(document, path.c_str()) == INI_STORE_UNREPRESENTABLE,
            "a file store of such a name");
    return;
  }
  require(result == INI_STORED && text != nullptr && text[size] == '\0', "the document cannot be stored");
  IniDocument* again = ini_load_text(text, size);
  require(again != nullptr, "the stored document is refused");
  const std::string expected = storable_part(document);
  const std::string reloaded = storable_part(again);
  ini_free_document(again);
  if (reloaded != expected) {
    std::fprintf(stderr, "loaded:\n%s\nstored and loaded again:\n%s\n", expected.c_str(), reloaded.c_str());
    require(false, "the document changed on its way through the writer");
  }
  require(ini_store_file(document, path.c_str()) == INI_STORED, "the document cannot be written");
  std::FILE* in = std::fopen(path.c_str(), "rb");
  require(in != nullptr, "the written file cannot be opened");
  std::string written(size + 1, '\0');
  written.resize(std::fread(written.data(), 1, size + 1, in));
  std::fclose(in);
  require(written == std::string(text, size), "the file differs from the text");
  std::free(text);
}

// ---- The updater against the model -----------------------------------------------

// Moves the last of `count` items into slot `index`, as the model's
// removals do, so that a file's order can be compared with the model's.
template <typename T>
void fill_hole_as_the_model(T** items, std::int32_t count, int index) {
  if (index < 0 || index >= count) return;
  T* last = items[count - 1];
  std::memmove(items + index + 1, items + index, sizeof(T*) * static_cast<std::size_t>(count - 1 - index));
  items[index] = last;
}

// One entry of the input changed in the file by ini_update_file: the file
// must then load as the same change made to the loaded document. Which
// change, and of which section and key, follows from the input's size.
void check_update(const std::uint8_t* data, std::size_t size, const std::string& path) {
  IniDocument* model = ini_load_text(reinterpret_cast<const char*>(data), size);
  if (model == nullptr) return;
  const IniSection* named = model->section_count > 0 ? model->sections[size % model->section_count] : nullptr;
  const std::string section_name = named != nullptr ? named->name : "new";
  const std::string key =
      named != nullptr && named->entry_count > 0 ? named->entries[size / 3 % named->entry_count]->key : "k";
  const int change = static_cast<int>(size / 7 % 4);
  const char* value = change == 1 ? "v;\\ w" : nullptr;
  const std::string new_key = change == 0 ? "new key" : key;

  IniSection* section = ini_get_section(model, section_name.c_str());
  int removed = -1;
  if (change <= 1) {
    if (section == nullptr) {
      section = ini_new_section(section_name.c_str());
      require(ini_put_section(model, section) == INI_PUT_APPENDED, "the model cannot add a section");
    }
    require(ini_set_value(section, new_key.c_str(), change == 0 ? "added" : value) >= 0,
            "the model cannot set");
  } else if (change == 2) {
    removed = ini_find_entry(section, key.c_str());
    ini_remove_entry(section, key.c_str());
  } else {
    removed = ini_find_section(model, section_name.c_str());
    ini_remove_section(model, section_name.c_str());
  }

  std::FILE* out = std::fopen(path.c_str(), "wb");
  require(out != nullptr && (size == 0 || std::fwrite(data, 1, size, out) == size) && std::fclose(out) == 0,
          "cannot write the file to update");
  const char* update_key = change == 3 ? nullptr : new_key.c_str();
  const char* update_value = change == 0 ? "added" : value;
  require(ini_update_file(path.c_str(), section_name.c_str(), update_key, update_value) == INI_STORED,
          "the update failed");
  IniDocument* updated = ini_load_file(path.c_str());
  require(updated != nullptr, "the updated file is refused");
  if (change == 2 && removed >= 0) {
    IniSection* in_file = ini_get_section(updated, section_name.c_str());
    fill_hole_as_the_model(in_file->entries, in_file->entry_count, removed);
  }
  if (change == 3) fill_hole_as_the_model(updated->sections, updated->section_count, removed);
  const std::string expected = storable_part(model);
  const std::string got = storable_part(updated);
  ini_free_document(updated);
  ini_free_document(model);
  if (got != expected) {
    std::fprintf(stderr, "change %d of [%s] %s\nthe model:\n%s\nthe file:\n%s\n", change,
                 section_name.c_str(), key.c_str(), expected.c_str(), got.c_str());
    require(false, "the updated file differs from the model");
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

  if (document != nullptr) {
    check_round_trip(document, input.copy_path());
    check_update(data, size, input.copy_path());
  }
  ini_free_document(document);
  return 0;
}
