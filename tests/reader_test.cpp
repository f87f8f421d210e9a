// The reader: logical lines (comments, escapes, continuations, spaces),
// the structure check, and what happens on read errors, zero bytes, chunk
// boundaries, huge lines and exhausted memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "support/scratch.h"

using namespace initfile::platform;
using namespace initfile::test;

namespace {

using namespace std::string_literals;

// A document as text: "[name]\n" per section, "  key=value\n" per entry;
// for null, "refused: line N: reason" as the load's report has it. Keys
// never hold '=', so the split stays visible.
std::string render(const IniDocument* document, const IniLoadReport* report = nullptr) {
  if (document == nullptr && report != nullptr && report->failure == INI_LOAD_MALFORMED)
    return "refused: line " + std::to_string(report->line) + ": " + report->reason;
  if (document == nullptr) return "refused";
  std::string text;
  for (int s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    text += "["s + section->name + "]\n";
    for (int e = 0; e < section->entry_count; ++e)
      text += "  "s + section->entries[e]->key + "=" + section->entries[e]->value + "\n";
  }
  return text;
}

// Capacities are what adding the items one by one, growing by 10, gives.
void expect_capacities(const IniDocument* document) {
  if (document == nullptr) return;
  const auto expected = [](int count) { return count <= 10 ? 10 : (count + 9) / 10 * 10; };
  EXPECT_EQ(document->section_capacity, expected(document->section_count));
  for (int s = 0; s < document->section_count; ++s) {
    const IniSection* section = document->sections[s];
    EXPECT_EQ(section->entry_capacity, expected(section->entry_count)) << section->name;
    EXPECT_EQ(section->entries == nullptr, section->entry_count == 0) << "an array only with entries";
  }
}

// `path` opened for reading.
PlatformFile open_read(const std::string& path) {
  PlatformFile file = kInvalidFile;
  EXPECT_EQ(plat_open_read(path.c_str(), file), 0) << path;
  return file;
}

// Every logical line `reader` gives, until it gives null.
std::vector<std::string> read_lines(IniLineReader& reader) {
  std::vector<std::string> lines;
  while (char* line = ini_read_line(&reader)) {
    lines.emplace_back(line);
    free(line);
  }
  return lines;
}

class ReaderTest : public ::testing::Test {
 protected:
  std::string file(std::string_view bytes) {
    const std::string path = scratch_.join("test.ini");
    write_file(path, bytes);
    return path;
  }

  // What the file holding `bytes` reads as; the same bytes read from
  // memory must read alike, and a short file read a byte at a time, as
  // from a pipe, whose pieces end anywhere: inside a byte order mark too.
  std::string load(std::string_view bytes) {
    IniLoadReport report{};
    const std::string path = file(bytes);
    IniDocument* document = ini_load_file_report(path.c_str(), &report);
    expect_capacities(document);
    const std::string text = render(document, &report);
    ini_free_document(document);
    IniLoadReport text_report{};
    document = ini_load_text_report(bytes.data(), bytes.size(), &text_report);
    EXPECT_EQ(render(document, &text_report), text) << "read from memory";
    ini_free_document(document);
    if (bytes.size() <= 4096) {
      plat_limit_reads(1);
      document = ini_load_file_report(path.c_str(), &text_report);
      plat_limit_reads(0);
      EXPECT_EQ(render(document, &text_report), text) << "read a byte at a time";
      ini_free_document(document);
    }
    return text;
  }

  // Every logical line ini_read_line gives, and checks that it keeps
  // giving null once the input is used up.
  std::vector<std::string> lines(std::string_view bytes) {
    std::vector<std::string> result;
    const PlatformFile handle = open_read(file(bytes));
    EXPECT_NE(handle, kInvalidFile);
    if (handle == kInvalidFile) return result;
    IniLineReader reader{};  // a fresh reader
    reader.file = handle;
    result = read_lines(reader);
    EXPECT_EQ(ini_read_line(&reader), nullptr);
    EXPECT_EQ(reader.read_error, 0) << "the end of the input is no error";
    plat_close(handle);

    IniLineReader from_text{};
    from_text.file = INI_NO_FILE;
    from_text.text = bytes.data();
    from_text.text_left = bytes.size();
    EXPECT_EQ(read_lines(from_text), result) << "read from memory";
    return result;
  }

  ScratchDir scratch_;
};

struct LoadCase {
  const char* what;
  std::string input;
  const char* expected;  // render() of the result
};

TEST_F(ReaderTest, AcceptsAndRefusesByTheFormatRules) {
  const LoadCase cases[] = {
      {"release record", "[Install]\r\nVSN = 5.8 \r\nSYSTEM_VSN=R1",
       "[Install]\n  VSN=5.8\n  SYSTEM_VSN=R1\n"},
      {"comment after a value", "[A]\nk=v ; note\n", "[A]\n  k=v\n"},
      {"escaped semicolon", "[A]\nk=a\\;b\n", "[A]\n  k=a;b\n"},
      {"escaped backslash", "[A]\nk=a\\\\b\n", "[A]\n  k=a\\b\n"},
      {"continuation", "[A]\nk=abc\\\ndef\n", "[A]\n  k=abcdef\n"},
      {"continuation CR LF", "[A]\nk=abc\\\r\ndef\r\n", "[A]\n  k=abcdef\n"},
      {"no continuation out of a comment", "[A]\nk=v ;c \\\nn=1\n", "[A]\n  k=v\n  n=1\n"},
      {"entry before any section", "k=v\n[A]\n", "refused: line 1: text before the first section header"},
      {"neither header nor entry", "[A]\njunk\n",
       "refused: line 2: neither a section header nor a key=value entry"},
      {"= at the first byte", "[A]\n=v\n", "refused: line 2: an entry without a key"},
      {"[] too short for a header", "[]\n[A]\n", "refused: line 1: a section header without a name"},
      {"[] later is no header either", "[A]\n[]\n", "refused: line 2: a section header without a name"},
      {"empty file", "", ""},
      {"only blank and comment lines", "\n\n; only a comment\n", ""},
      {"only spaces, CRs and escaped spaces", "  \r\n\\ \n \\\n\n", ""},
      {"section without entries", "[A]\n[B]\nk=1\n", "[A]\n[B]\n  k=1\n"},
      {"empty value", "[A]\nk=\n", "[A]\n  k=\n"},
      {"empty value after spaces", "[A]\nk =  \n", "[A]\n  k=\n"},
      {"further = belong to the value", "[A]\nk=v=w\n", "[A]\n  k=v=w\n"},
      {"tabs are content", "[A]\nk=\tv\t\n", "[A]\n  k=\tv\t\n"},
      {"tab before a header", "\t[A]\n", "refused: line 1: text before the first section header"},
      {"backslash at the very end", "[A]\nk=v\\", "[A]\n  k=v\n"},
      {"spaces after a continuation stay", "[A]\nk=a\\\n  b\n", "[A]\n  k=a  b\n"},
      {"escaped = splits", "[A]\nk\\=x=v\n", "[A]\n  k=x=v\n"},
      {"escaped ; in a header", "[S\\;x]\nk=v\n", "[S;x]\n  k=v\n"},
      {"comment inside a header", "[S;x]\nk=v\n", "refused: line 1: text before the first section header"},
      {"[=] header then entry", "[=]\n[=]\n", "[=]\n  [=]\n"},
      {"[a=b] first is a header", "[a=b]\nk=v\n", "[a=b]\n  k=v\n"},
      {"[a=b] later is an entry", "[A]\n[a=b]\n", "[A]\n  [a=b]\n"},
      {"CR alone ends no line", "[A]\rk=v\r", "refused: line 1: text before the first section header"},
      {"CR inside a line is dropped", "[A]\nk=a\rb\n", "[A]\n  k=ab\n"},
      {"header name untrimmed", "[ A ]\n", "[ A ]\n"},
      {"bracket inside a name", "[]]\n[a]b]\n", "[]]\n[a]b]\n"},
      {"outer spaces dropped", "   [A]   \n   k   =   v w   \n", "[A]\n  k=v w\n"},
      {"escaped spaces around =", "[A]\nk\\ \\ =\\ \\ v\\ \n", "[A]\n  k=v\n"},
      {"escaped space keeps inner spaces", "[A]\nk=a\\ \\ b\n", "[A]\n  k=a  b\n"},
      {"escaped ordinary byte", "[A]\nk=x\\y\n", "[A]\n  k=xy\n"},
      {"escaped leading space", "\\ [A]\n", "[A]\n"},
      {"CR keeps an escape pending", "[A]\nk=v\\\r\r;x\n", "[A]\n  k=v;x\n"},
      {"escaped CR CR LF continues", "[A]\nk=v\\\r\r\nw\n", "[A]\n  k=vw\n"},
      {"comment after header", "[A] ; the section\nk=v\n", "[A]\n  k=v\n"},
      {"comment line with a backslash", "[A]\n; note \\\nk=v\n", "[A]\n  k=v\n"},
      {"lone backslash joins lines", "[A]\n\\\n  k=v\n", "[A]\n  k=v\n"},
      {"semicolon at the end", "[A]\nk=v;", "[A]\n  k=v\n"},
      {"repeats stay separate", "[A]\nk=1\nk=2\n[A]\n", "[A]\n  k=1\n  k=2\n[A]\n"},
      {"bytes above 127", "[\xC3\xA4]\nk=\x80\xFF\n", "[\xC3\xA4]\n  k=\x80\xFF\n"},
      {"[]=x is an entry", "[A]\n[]=x\n", "[A]\n  []=x\n"},
  };
  for (const LoadCase& c : cases)
    EXPECT_EQ(load(c.input), c.expected) << c.what;
}

// A refusal names the line where the offending logical line starts.
TEST_F(ReaderTest, RefusalsNameTheLineWhereTheOffenceStarts) {
  const LoadCase cases[] = {
      {"junk after blank, comment and CR LF lines", "[A]\r\n\r\n; c\r\nk=v\r\n  junk\r\n",
       "refused: line 5: neither a section header nor a key=value entry"},
      {"junk joined from several lines", "[A]\nk=a\\\nb\njunk\\\nmore\\\r\nstill\n",
       "refused: line 4: neither a section header nor a key=value entry"},
      {"junk after an escaped line feed at its start", "[A]\n\\\n\\\n  junk\n",
       "refused: line 4: neither a section header nor a key=value entry"},
      {"first line after comments", "; one\n; two\nk=v\n",
       "refused: line 3: text before the first section header"},
  };
  for (const LoadCase& c : cases)
    EXPECT_EQ(load(c.input), c.expected) << c.what;
}

// A byte order mark opening the file is no content; anywhere else it is.
TEST_F(ReaderTest, ByteOrderMarkOnlyAtTheStart) {
  const LoadCase cases[] = {
      {"byte order mark", "\xEF\xBB\xBF[A]\r\nk=v\r\n", "[A]\n  k=v\n"},
      {"byte order mark alone", "\xEF\xBB\xBF", ""},
      {"byte order mark cut short", "\xEF\xBB", "refused: line 1: text before the first section header"},
      {"byte order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\n",
       "refused: line 1: text before the first section header"},
      {"byte order mark after a space", " \xEF\xBB\xBF[A]\n",
       "refused: line 1: text before the first section header"},
      {"byte order mark in a key", "[A]\n\xEF\xBB\xBFk=v\n", "[A]\n  \xEF\xBB\xBFk=v\n"},
  };
  for (const LoadCase& c : cases)
    EXPECT_EQ(load(c.input), c.expected) << c.what;
}

TEST_F(ReaderTest, ZeroByteHidesTheRestOfItsLogicalLine) {
  const LoadCase cases[] = {
      {"inside a value", "[A]\nk=v\0 ignored\nn=1\n"s, "[A]\n  k=v\n  n=1\n"},
      {"inside a header", "[A]\0junk\nk=v\n"s, "[A]\n  k=v\n"},
      {"hides the ']' of a header", "[A\0]\n"s, "refused: line 1: text before the first section header"},
      // The line exists but reads as "", which is neither header nor entry.
      {"first byte of an entry line", "[A]\n\0k=v\n"s,
       "refused: line 2: neither a section header nor a key=value entry"},
      {"only line of the file", "\0\n"s, "refused: line 1: text before the first section header"},
      {"hides a joined line", "[A]\nk=v\0\\\nn=1\n"s, "[A]\n  k=v\n"},
      {"a comment after it still works", "[A]\nk=v\0;\\\nn=1\n"s, "[A]\n  k=v\n  n=1\n"},
  };
  for (const LoadCase& c : cases)
    EXPECT_EQ(load(c.input), c.expected) << c.what;
}

struct LinesCase {
  const char* what;
  std::string input;
  std::vector<std::string> expected;
};

TEST_F(ReaderTest, ReadLineGivesLogicalLines) {
  const LinesCase cases[] = {
      {"blank and comment lines give nothing", "a\n\n   \n;c\n \t\nb", {"a", "\t", "b"}},
      {"outer spaces dropped, inner kept", "  a  b  \n", {"a  b"}},
      {"continuation keeps later spaces", "a\\\n  b\n", {"a  b"}},
      {"continuation at the start", "\\\n  b\n", {"b"}},
      {"carriage returns vanish", "a\rb\r\n\r\n", {"ab"}},
      {"escaped trailing space trimmed", "a\\ \\ \n", {"a"}},
      {"escaped backslash, then the line ends", "a\\\\\nb\n", {"a\\", "b"}},
      {"escaped backslash, then a continuation", "a\\\\\\\nb\n", {"a\\b"}},
      {"comment ends at the line feed", "a;x\\\nb\n", {"a", "b"}},
      {"escaped ; then a continuation", "a\\;\\\nb", {"a;b"}},
      {"continuation into the end of the file", "a\\\n", {"a"}},
      {"only a backslash", "\\", {}},
      {"only comments", ";a\\\n;b\n", {}},
      {"empty file", "", {}},
      {"zero byte makes a line", "\0\n  \0x\n"s, {"", ""}},
  };
  for (const LinesCase& c : cases)
    EXPECT_EQ(lines(c.input), c.expected) << c.what;
}

// A special sequence placed at each offset around the edges of
// ini_read_line's chunks and of the loader's larger pieces reads the same
// as anywhere else.
TEST_F(ReaderTest, ChunkBoundariesDoNotMatter) {
  struct Special {
    const char* what;
    const char* bytes;  // follows the padding
    const char* tail;   // what the line then reads as after the padding
    const char* next;   // the following line, if any
  };
  const Special specials[] = {
      {"continuation", "\\\ndef\n", "def", nullptr},
      {"continuation CR LF", "\\\r\ndef\n", "def", nullptr},
      {"spaces after a continuation", "\\\n   z\n", "   z", nullptr},
      {"escaped semicolon", "\\;x\n", ";x", nullptr},
      {"escaped backslash", "\\\\x\n", "\\x", nullptr},
      {"CR LF", "\r\nx=1\n", "", "x=1"},
      {"comment with a backslash", " ;c\\\nx=1\n", "", "x=1"},
      {"trailing spaces", "    \nx=1\n", "", "x=1"},
      {"escaped trailing space", "\\ \nx=1\n", "", "x=1"},
      {"next line starts here", "\n  ; only a comment \\\n   n = 1  \n", "", "n = 1"},
      {"line feed", "\n  x = 1\n", "", "x = 1"},
  };
  for (const Special& special : specials) {
    for (std::size_t boundary : {1024u, 2048u, 3072u, 65536u, 131072u}) {
      for (std::size_t at = boundary - 4; at <= boundary + 3; ++at) {
        const std::string head = "[A]\nk=";
        const std::string padding(at - head.size(), 'p');
        std::vector<std::string> expected = {"[A]", "k=" + padding + special.tail};
        std::string document = "[A]\n  k=" + padding + special.tail + "\n";
        if (special.next != nullptr) {
          expected.push_back(special.next);
          document += special.next[0] == 'n' ? "  n=1\n" : "  x=1\n";
        }
        const std::string input = head + padding + special.bytes;
        EXPECT_EQ(lines(input), expected) << special.what << " at offset " << at;
        EXPECT_EQ(load(input), document) << special.what << " at offset " << at;
      }
    }
  }
}

// Each value is many kilobytes and crosses several chunks, full of escapes
// and continuations; the whole logical line is far past where the line
// buffer starts growing geometrically.
TEST_F(ReaderTest, LongLinesReadWhole) {
  std::string input = "[Long]\n";
  std::string expected = "[Long]\n";
  for (int entry = 0; entry < 3; ++entry) {
    std::string value;
    std::string raw;
    for (int i = 0; i < 70000 + entry * 1000; ++i) {
      const char byte = static_cast<char>('a' + (i * 7 + entry) % 26);
      if (i % 997 == 0) {
        raw += "\\;";
        value += ';';
      } else if (i % 1499 == 0) {
        raw += "\\\r\n";  // continuation: nothing of it reaches the value
      } else if (i % 101 == 0) {
        raw += ' ';
        value += ' ';
      }
      raw += byte;
      value += byte;
    }
    const std::string key = "key" + std::to_string(entry);
    input += key + " = " + raw + "   ; comment\r\n";
    expected += "  " + key + "=" + value + "\n";
  }
  EXPECT_EQ(load(input), expected);
}

// Then each section loaded gets one entry more: the arrays loaded full (10
// and 20 entries) grow out of the memory they were loaded into.
TEST_F(ReaderTest, ManyItemsGrowTheArrays) {
  std::string input;
  std::string expected;
  std::string grown;
  for (int s = 0; s < 23; ++s) {
    input += "[s" + std::to_string(s) + "]\n";
    std::string entries;
    for (int e = 0; e < s; ++e) {
      input += numbered("k", e) + "=" + std::to_string(s * e) + "\n";
      entries += "  k" + std::to_string(e) + "=" + std::to_string(s * e) + "\n";
    }
    expected += "[s" + std::to_string(s) + "]\n" + entries;
    grown += "[s" + std::to_string(s) + "]\n" + entries + "  added=1\n";
  }
  EXPECT_EQ(load(input), expected);  // load() also checks the capacities
  IniDocument* document = ini_load_text(input.data(), input.size());
  ASSERT_NE(document, nullptr);
  for (int s = 0; s < document->section_count; ++s)
    EXPECT_EQ(ini_set_value(document->sections[s], "added", "1"), INI_SET_APPENDED) << s;
  EXPECT_EQ(render(document), grown);
  expect_capacities(document);
  ini_free_document(document);
}

// A loaded document is edited with the model's operations like any other:
// values replaced (once and again), entries removed, sections copied and
// replaced, everything released; the sanitizers check every release.
TEST_F(ReaderTest, LoadedDocumentsCanBeEdited) {
  IniDocument* document = ini_load_file(file("[A]\nk = v\nj=w\nk=second\n[B]\nx=1\n").c_str());
  ASSERT_NE(document, nullptr);
  IniSection* a = document->sections[0];
  EXPECT_EQ(ini_set_value(a, "k", ini_get_value(a, "k")), 0);
  EXPECT_EQ(ini_set_value(a, ini_entry_key_at(a, 0), "replaced"), 0);
  EXPECT_EQ(ini_set_value(a, "k", "again"), 0);
  EXPECT_EQ(ini_remove_entry(a, "j"), 0);
  EXPECT_EQ(ini_set_value(a, "new", "n"), 1);
  EXPECT_EQ(ini_put_section(document, ini_copy_section(a, "B")), 0);
  EXPECT_EQ(render(document), "[A]\n  k=again\n  k=second\n  new=n\n[B]\n  k=again\n  new=n\n");
  ini_free_document(document);
}

#if defined(__SANITIZE_ADDRESS__)
// A loaded document's items share large chunks of memory; in sanitizer
// builds the bytes between them are poisoned all the same, so that reading
// one byte past an item is caught.
TEST_F(ReaderTest, ReadingPastALoadedItemIsCaught) {
  IniDocument* document = ini_load_file(file("[Section]\nkey = value\nk2=v2\n[B]\n").c_str());
  ASSERT_NE(document, nullptr);
  const IniSection* section = document->sections[0];
  const IniEntry* entry = section->entries[0];
  struct Item {
    const char* what;
    const char* last;  // its last byte
  };
  const Item items[] = {
      {"an entry's value", entry->value + std::strlen(entry->value)},
      {"a section's name", section->name + std::strlen(section->name)},
      {"an entry array", reinterpret_cast<const char*>(section->entries + section->entry_capacity) - 1},
  };
  for (const Item& item : items) {
    (void)*static_cast<const volatile char*>(item.last);  // its own last byte is readable
    EXPECT_DEATH((void)*static_cast<const volatile char*>(item.last + 1), "AddressSanitizer") << item.what;
  }
  ini_free_document(document);
}
#endif

// What cannot be opened is reported with the system's reason.
TEST_F(ReaderTest, WhatCannotBeOpenedIsReported) {
  const struct {
    std::string path;
    PlatformErrorKind why;
  } cases[] = {
      {scratch_.path(), kPathSeparator == '/' ? PlatformErrorKind::Other : PlatformErrorKind::AccessDenied},
      {scratch_.join("missing.ini"), PlatformErrorKind::NotFound},
      {scratch_.join("no/such/dir.ini"), PlatformErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    IniLoadReport report{};
    EXPECT_EQ(ini_load_file_report(c.path.c_str(), &report), nullptr) << c.path;
    EXPECT_EQ(report.failure, INI_LOAD_CANNOT_OPEN) << c.path;
    EXPECT_EQ(report.line, 0);
    EXPECT_NE(report.system_error, 0) << c.path;
    EXPECT_EQ(plat_error_kind(report.system_error), c.why) << c.path;
    EXPECT_EQ(ini_load_file(c.path.c_str()), nullptr) << c.path;
  }
  // A null path or text is a misused argument.
  IniLoadReport report{};
  EXPECT_EQ(ini_load_file_report(nullptr, &report), nullptr);
  EXPECT_EQ(report.failure, INI_LOAD_CANNOT_OPEN);
  EXPECT_EQ(plat_error_kind(report.system_error), PlatformErrorKind::InvalidArgument);
  report = {};
  EXPECT_EQ(ini_load_text_report(nullptr, 1, &report), nullptr);
  EXPECT_EQ(report.failure, INI_LOAD_CANNOT_OPEN);
  EXPECT_EQ(plat_error_kind(report.system_error), PlatformErrorKind::InvalidArgument);
  EXPECT_EQ(ini_read_line(nullptr), nullptr);
  IniDocument* empty = ini_load_text(nullptr, 0);
  EXPECT_EQ(render(empty), "");
  ini_free_document(empty);
}

// A read that fails anywhere fails the load, which reports the system's
// error; ini_read_line tells the failure from the end of the input. The
// file takes more than four reads, of the loader's pieces too.
TEST_F(ReaderTest, ReadErrorFailsTheLoad) {
  std::string input = "[First]\n";
  for (int i = 0; input.size() < 300000; ++i)
    input += "key" + std::to_string(i) + " = value number " + std::to_string(i) + "\n";
  const std::string path = file(input);
  for (int failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(testing::Message() << "read " << failing << " fails");
    plat_fail_nth(PlatformOp::Read, failing);
    IniLoadReport report{};
    IniDocument* document = ini_load_file_report(path.c_str(), &report);
    plat_fail_nth(PlatformOp::Read, 0);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(report.failure, INI_LOAD_READ_ERROR);
    EXPECT_EQ(plat_error_kind(report.system_error), PlatformErrorKind::Other);
    EXPECT_NE(report.system_error, 0);
    ini_free_document(document);

    const PlatformFile handle = open_read(path);
    IniLineReader reader{};
    reader.file = handle;
    plat_fail_nth(PlatformOp::Read, failing);
    const std::size_t lines = read_lines(reader).size();
    plat_fail_nth(PlatformOp::Read, 0);
    plat_close(handle);
    EXPECT_NE(reader.read_error, 0);
    EXPECT_LE(lines * 20, std::size_t(failing - 1) * 1024) << "no line reaches past the failed read";
  }
}

// Every allocation of a load fails in turn: the result is then either null
// or the whole document, never part of it, and nothing leaks.
TEST_F(ReaderTest, RunningOutOfMemoryGivesNullOrTheDocument) {
  std::string many = "[S]\n";
  for (int i = 0; i < 25; ++i)
    many += numbered("k", i) + "=v\n";
  for (int i = 0; i < 12; ++i)
    many += "[T" + std::to_string(i) + "]\n";
  std::string large = "[S]\n";
  for (int i = 0; i < 3000; ++i)
    large += numbered("k", i) + "=v\n";
  large += "[T]\nk=v\n";
  const std::string inputs[] = {
      "[Install]\r\nVSN = 5.8\r\nSYSTEM_VSN=R1\r\n",
      many,
      // The line spans many chunks; what follows a chunk edge is an entry
      // of its own, so a line cut short would show.
      "[A]\nk=" + std::string(200000, 'x') + "=v\n",
      "[A]\nk=v\njunk\n",  // refused whatever happens
      // Entries past the first chunks of the document's arena, in an array
      // too large for them.
      large,
  };
  for (const std::string& input : inputs) {
    const std::string expected = load(input);
    const std::string path = file(input);
    int refusals = 0;
    const int runs = for_each_failed_allocation([&] {
      IniLoadReport report{};
      IniDocument* document = ini_load_file_report(path.c_str(), &report);
      if (document == nullptr) {
        ++refusals;
        const std::string outcome = render(document, &report);
        EXPECT_TRUE(report.failure == INI_LOAD_OUT_OF_MEMORY || outcome == expected) << outcome;
      } else {
        EXPECT_EQ(render(document), expected);
      }
      ini_free_document(document);
    });
    EXPECT_GT(runs, 0);
    EXPECT_GT(refusals, 0);
  }
}

TEST_F(ReaderTest, ReadLineRunningOutOfMemoryStopsTheReader) {
  const std::vector<std::string> all = {"first", std::string(5000, 'y'), "last"};
  const std::string path = file(all[0] + "\n" + all[1] + "\n" + all[2]);
  for_each_failed_allocation([&] {
    const PlatformFile handle = open_read(path);
    IniLineReader reader{};  // a fresh reader
    reader.file = handle;
    const std::vector<std::string> got = read_lines(reader);
    plat_close(handle);
    // Lines come whole and in order, or not at all.
    ASSERT_LE(got.size(), all.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], all[i]);
  });
}

}  // namespace
