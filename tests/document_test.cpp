// The in-memory document: growth, order, look-ups, replacement, removal,
// copying, and that running out of memory changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "initfile/initfile.h"
#include "initfile/initfile.hpp"
#include "support/scratch.h"

// results.c: each function's results named through a C switch over them.
extern "C" {
const char* ini_set_result_name(int result);
const char* ini_put_result_name(int result);
// The remove and store namers take their enum types while the set and put namers take int, hence
// the casts in the cases below.
const char* ini_remove_result_name(IniRemoveResult result);
const char* ini_store_result_name(IniStoreResult result);
const char* ini_load_failure_name(IniLoadFailure failure);
}

namespace {

// What a C caller's switch makes of what each function returns: the
// results of one function are told apart by their values alone.
TEST(Results, AC_SwitchTellsEachResultOfAFunction) {
  // The braced initializer below evaluates its elements in order, and each case depends on the
  // ones before it. The first set appends k, the second replaces it, and the put hands `section`
  // to the document. A put of a new "A" then replaces it, the first remove finds A, and the second
  // does not.
  IniDocument* document = ini_new_document();
  IniSection* section = ini_new_section("A");
  // `text` receives the stored bytes and must be freed. `none` is only written through when a
  // store succeeds, which the null document prevents.
  char* text = nullptr;
  char* none = nullptr;
  std::size_t size = 0;
  // Value-initialized, so the report holds zeros until the load fills it.
  IniLoadReport report{};
  const std::string malformed = "[A]\njunk\n";
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {ini_set_result_name(ini_set_value(section, "k", "v")), "INI_SET_APPENDED"},
      {ini_set_result_name(ini_set_value(section, "k", "w")), "INI_SET_REPLACED"},
      {ini_set_result_name(ini_set_value(section, "k", nullptr)), "INI_OUT_OF_MEMORY"},
      {ini_put_result_name(ini_put_section(document, section)), "INI_PUT_APPENDED"},
      {ini_put_result_name(ini_put_section(document, ini_new_section("A"))), "INI_PUT_REPLACED"},
      {ini_put_result_name(ini_put_section(nullptr, nullptr)), "INI_OUT_OF_MEMORY"},
      {ini_remove_result_name(static_cast<IniRemoveResult>(ini_remove_section(document, "A"))),
       "INI_REMOVED"},
      {ini_remove_result_name(static_cast<IniRemoveResult>(ini_remove_section(document, "A"))), "INI_ABSENT"},
      {ini_store_result_name(static_cast<IniStoreResult>(ini_store_text(document, &text, &size))),
       "INI_STORED"},
      {ini_store_result_name(static_cast<IniStoreResult>(ini_store_text(nullptr, &none, &size))),
       "INI_STORE_OUT_OF_MEMORY"},
      {ini_store_result_name(static_cast<IniStoreResult>(ini_store_file(document, nullptr))),
       "INI_STORE_CANNOT_CREATE"},
      {ini_load_failure_name(
           (ini_load_text_report(malformed.data(), malformed.size(), &report), report.failure)),
       "INI_LOAD_MALFORMED"},
  };
  // Freed only after the array is built, since the store case is what allocated it. Freeing the
  // document also frees the sections it holds.
  std::free(text);
  ini_free_document(document);
  // Names are compared as strings, so a mismatch prints both names rather than two numbers.
  for (const auto& c : cases)
    EXPECT_EQ(c.name, c.expected);
}

// Everything observable about a section: counts, capacities, order and
// contents, plus the identity of the objects so that a replaced or moved
// item shows up too.
std::string dump(const IniSection* section) {
  // 96 bytes is room for a pointer and two ints in the head, and for one pointer with its padding
  // in the loop.
  char head[96];
  // Addresses are part of the dump, so an entry or section that was freed and remade with the same
  // text still changes the result.
  std::snprintf(head, sizeof head, "{%p %d/%d ", static_cast<const void*>(section), section->entry_count,
                section->entry_capacity);
  // Takes the form "{addr count/capacity name: addr key=value ...}", one address, key and value
  // for each entry in array order.
  std::string text = head + std::string(section->name) + ":";
  for (int i = 0; i < section->entry_count; ++i) {
    std::snprintf(head, sizeof head, " %p ", static_cast<const void*>(section->entries[i]));
    text += head + std::string(section->entries[i]->key) + "=" + section->entries[i]->value;
  }
  return text + "}";
}

// Gives, for example, "2/10{...}{...}": the count and capacity of the section array, then each
// section's own dump.
std::string dump(const IniDocument* document) {
  std::string text =
      std::to_string(document->section_count) + "/" + std::to_string(document->section_capacity);
  for (int i = 0; i < document->section_count; ++i)
    text += dump(document->sections[i]);
  return text;
}

// Reads through ini_section_name_at rather than the fields, so the accessor is checked wherever
// names are compared.
std::vector<std::string> names(const IniDocument* document) {
  std::vector<std::string> result;
  for (int i = 0; i < document->section_count; ++i)
    result.push_back(ini_section_name_at(document, i));
  return result;
}

std::vector<std::string> keys(const IniSection* section) {
  std::vector<std::string> result;
  for (int i = 0; i < section->entry_count; ++i)
    result.push_back(ini_entry_key_at(section, i));
  return result;
}

// Each set must report 1 (appended), so a key repeated in `entries` shows up as a failed
// expectation rather than a silent replace.
IniSection* section_with(const char* name,
                         std::initializer_list<std::pair<const char*, const char*>> entries) {
  IniSection* section = ini_new_section(name);
  for (const auto& [key, value] : entries)
    EXPECT_EQ(ini_set_value(section, key, value), 1);
  return section;
}

// A document holding a section per name, appended without replacing.
IniDocument* document_of(std::initializer_list<const char*> section_names) {
  // The sections go in with append_as_given, so repeated names stay as separate sections where
  // ini_put_section would replace the first.
  IniDocument* document = ini_new_document();
  for (const char* name : section_names)
    append_as_given(document, ini_new_section(name));
  return document;
}

TEST(Document, NewDocumentAndSectionAreEmptyWithTenSlots) {
  IniDocument* document = ini_new_document();
  EXPECT_EQ(document->section_count, 0);
  EXPECT_EQ(document->section_capacity, 10);
  // A writable buffer, so changing it after the call shows whether the section kept a pointer or
  // its own copy.
  char name[] = "Install";
  IniSection* section = ini_new_section(name);
  name[0] = 'X';  // the section holds its own copy
  EXPECT_STREQ(section->name, "Install");
  EXPECT_EQ(section->entry_count, 0);
  EXPECT_EQ(section->entry_capacity, 10);
  // The entry array starts null even though the capacity already reads 10.
  EXPECT_EQ(section->entries, nullptr) << "the array comes with the first entry";
  EXPECT_EQ(ini_new_section(nullptr), nullptr);
  ini_free_section(section);
  ini_free_document(document);
}

TEST(Document, ArraysGrowByTenAndKeepInsertionOrder) {
  // The arrays grow by ten when an item arrives at a full array. The 11th item makes 20, the 21st
  // makes 30 and the 31st makes 40, while 10, 20 and 30 items leave the capacity unchanged.
  const struct {
    int count, capacity;
  } steps[] = {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}, {30, 30}, {31, 40}};
  IniDocument* document = ini_new_document();
  IniSection* section = ini_new_section("S");
  std::vector<std::string> expected;
  int added = 0;
  for (const auto& step : steps) {
    for (; added < step.count; ++added) {
      // The same numbered names serve as section names and as keys, so one expected list checks
      // both orders.
      expected.push_back(numbered("n", added));
      ASSERT_EQ(ini_put_section(document, ini_new_section(expected.back().c_str())), 1);
      ASSERT_EQ(ini_set_value(section, expected.back().c_str(), "v"), 1);
    }
    EXPECT_EQ(document->section_capacity, step.capacity) << step.count << " sections";
    EXPECT_EQ(section->entry_capacity, step.capacity) << step.count << " entries";
    EXPECT_EQ(names(document), expected);
    EXPECT_EQ(keys(section), expected);
  }
  ini_free_section(section);
  ini_free_document(document);
}

// Two sections are named "Install", and the first of them holds "VSN" twice with "vsn" in between.
// Each look-up must return the earliest exact, case-sensitive match.
TEST(Document, LookupsFindTheFirstExactMatch) {
  IniDocument* document = document_of({"Install", "Other", "Install"});
  IniSection* first = document->sections[0];
  append_as_given(first, "VSN", "5.8");
  append_as_given(first, "vsn", "lower");
  append_as_given(first, "VSN", "second");
  const struct {
    const char* name;
    int index;
  } sections[] = {{"Install", 0}, {"Other", 1}, {"install", -1}, {"Install ", -1}, {"", -1}, {"Inst", -1}};
  for (const auto& c : sections) {
    EXPECT_EQ(ini_find_section(document, c.name), c.index) << c.name;
    // ini_get_section gives the section at the index ini_find_section reports, or null for -1.
    EXPECT_EQ(ini_get_section(document, c.name), c.index < 0 ? nullptr : document->sections[c.index]);
  }
  // "VSN" yields "5.8", never "second", because the first match wins. "Vsn" and " VSN" find
  // nothing, because keys are neither case-folded nor trimmed.
  const struct {
    const char* key;
    int index;
    const char* value;
  } entries[] = {{"VSN", 0, "5.8"}, {"vsn", 1, "lower"}, {"Vsn", -1, nullptr}, {" VSN", -1, nullptr}};
  for (const auto& c : entries) {
    EXPECT_EQ(ini_find_entry(first, c.key), c.index) << c.key;
    if (c.value == nullptr)
      EXPECT_EQ(ini_get_value(first, c.key), nullptr);
    else
      EXPECT_STREQ(ini_get_value(first, c.key), c.value);
  }
  ini_free_document(document);
}

// Negative indices and indices at or past the count give null, as does a null document or section.
TEST(Document, IndexAccessOutsideTheItemsGivesNull) {
  IniDocument* document = document_of({"A", "B"});
  IniSection* section = section_with("S", {{"k", "v"}});
  for (int index : {-1, -100, 2, 3}) {
    EXPECT_EQ(ini_section_name_at(document, index), nullptr) << index;
    EXPECT_EQ(ini_section_at(document, index), nullptr) << index;
  }
  for (int index : {-1, 1}) {
    EXPECT_EQ(ini_entry_key_at(section, index), nullptr) << index;
    EXPECT_EQ(ini_entry_value_at(section, index), nullptr) << index;
  }
  EXPECT_STREQ(ini_section_name_at(document, 1), "B");
  EXPECT_EQ(ini_section_at(document, 1), document->sections[1]);
  EXPECT_STREQ(ini_entry_key_at(section, 0), "k");
  EXPECT_STREQ(ini_entry_value_at(section, 0), "v");
  EXPECT_EQ(ini_section_at(nullptr, 0), nullptr);
  EXPECT_EQ(ini_entry_value_at(nullptr, 0), nullptr);
  ini_free_section(section);
  ini_free_document(document);
}

// The keys start as a, b, a (dup), d. Adding c appends and returns 1, while setting a and d
// returns 0 and changes only the first of each name.
TEST(Document, SetValueAppendsNewKeysAndReplacesTheFirstInPlace) {
  IniSection* section = section_with("S", {{"a", "1"}, {"b", "2"}});
  append_as_given(section, "a", "dup");
  append_as_given(section, "d", "own block");
  EXPECT_EQ(ini_set_value(section, "c", ""), 1);
  // A longer value still lands at index 0: the entry keeps its position in the array.
  EXPECT_EQ(ini_set_value(section, "a", "new and longer"), 0);
  EXPECT_EQ(ini_set_value(section, "d", "4"), 0);
  EXPECT_EQ(keys(section), (std::vector<std::string>{"a", "b", "a", "d", "c"}));
  EXPECT_STREQ(section->entries[0]->value, "new and longer");
  EXPECT_STREQ(section->entries[2]->value, "dup");
  EXPECT_STREQ(ini_get_value(section, "c"), "");
  // The key block holds key and value; the value lives inside it.
  EXPECT_EQ(section->entries[0]->value, section->entries[0]->key + 2);

  // A value taken from the entry it replaces is copied before that entry's
  // old block goes.
  EXPECT_EQ(ini_set_value(section, "b", ini_get_value(section, "b")), 0);
  // The key argument points into the very block that this replacement frees. The result shows the
  // look-up and the new block are done before the old block goes.
  EXPECT_EQ(ini_set_value(section, ini_entry_key_at(section, 1), "3"), 0);
  EXPECT_STREQ(ini_get_value(section, "b"), "3");

  // Null key or value returns -1 for an existing key and a new one alike, and the dump, addresses
  // included, stays identical.
  const std::string before = dump(section);
  EXPECT_EQ(ini_set_value(section, nullptr, "v"), -1);
  EXPECT_EQ(ini_set_value(section, "a", nullptr), -1);
  EXPECT_EQ(ini_set_value(section, "z", nullptr), -1);
  EXPECT_EQ(dump(section), before);
  ini_free_section(section);
}

// Removing the middle item B from A, B, C moves C into its slot, giving A, C, while removing C
// merely shortens the array. A miss, including a case mismatch, returns 1, and the capacity stays
// 10 because the arrays never shrink here.
TEST(Document, RemovalMovesTheLastItemIntoTheHole) {
  const struct {
    const char* remove;
    int result;
    std::vector<std::string> left;
  } cases[] = {
      {"A", 0, {"C", "B"}},      {"B", 0, {"A", "C"}},      {"C", 0, {"A", "B"}},
      {"a", 1, {"A", "B", "C"}}, {"D", 1, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    IniDocument* document = document_of({"A", "B", "C"});
    IniSection* section = section_with("S", {{"A", "1"}, {"B", "2"}, {"C", "3"}});
    EXPECT_EQ(ini_remove_section(document, c.remove), c.result) << c.remove;
    EXPECT_EQ(ini_remove_entry(section, c.remove), c.result) << c.remove;
    EXPECT_EQ(names(document), c.left) << c.remove;
    EXPECT_EQ(keys(section), c.left) << c.remove;
    EXPECT_EQ(document->section_capacity, 10);
    ini_free_section(section);
    ini_free_document(document);
  }
  // Of two same-named items only the first goes; the last item fills its slot.
  IniDocument* document = document_of({"X", "Y", "X", "Z"});
  // Z, the last section, fills slot 0, giving Z, Y, X; the second X stays where it was.
  EXPECT_EQ(ini_remove_section(document, "X"), 0);
  EXPECT_EQ(names(document), (std::vector<std::string>{"Z", "Y", "X"}));
  ini_free_document(document);
}

// Appending C returns 1. Replacing the first A returns 0 and leaves the replacement at index 0
// while the second A keeps its object at index 2.
TEST(Document, PutSectionAppendsOrReplacesTheFirstOfItsName) {
  IniDocument* document = document_of({"A", "B", "A"});
  IniSection* second_a = document->sections[2];
  EXPECT_EQ(ini_put_section(document, section_with("C", {})), 1);
  IniSection* replacement = section_with("A", {{"k", "new"}});
  EXPECT_EQ(ini_put_section(document, replacement), 0);  // the old first A is released
  EXPECT_EQ(names(document), (std::vector<std::string>{"A", "B", "A", "C"}));
  EXPECT_EQ(document->sections[0], replacement);
  EXPECT_EQ(document->sections[2], second_a);
  // "a" differs from "A" only in case, so it is appended, giving five sections.
  EXPECT_EQ(ini_put_section(document, section_with("a", {})), 1);  // case counts
  EXPECT_EQ(document->section_count, 5);
  ini_free_document(document);
}

// Each index is tried, including 2, the second A, whose name also matches the first section.
TEST(Document, PuttingASectionAlreadyInTheDocumentChangesNothing) {
  for (int index : {0, 1, 2}) {
    IniDocument* document = document_of({"A", "B", "A"});
    ini_set_value(document->sections[index], "k", "v");
    const std::string before = dump(document);
    // Returns 0 and the dump, addresses included, is identical: the section is neither freed nor
    // swapped, and the first A is not replaced by the second.
    EXPECT_EQ(ini_put_section(document, document->sections[index]), 0) << index;
    EXPECT_EQ(dump(document), before) << index;
    ini_free_document(document);
  }
}

// Each case lists the source entries, then the copy's keys and values. The first value of each key
// is kept, in order of first appearance, and keys differing in case stay separate.
TEST(Document, CopySectionMergesRepeatedKeysIntoTheFirst) {
  const struct {
    std::vector<std::pair<const char*, const char*>> source;
    std::vector<std::string> keys;
    std::vector<std::string> values;
  } cases[] = {
      {{}, {}, {}},
      {{{"k", "1"}, {"j", "2"}, {"k", "3"}}, {"k", "j"}, {"1", "2"}},
      {{{"a", "1"}, {"a", "2"}, {"a", "3"}}, {"a"}, {"1"}},
      {{{"K", "1"}, {"k", "2"}}, {"K", "k"}, {"1", "2"}},
  };
  for (const auto& c : cases) {
    IniSection* source = ini_new_section("src");
    for (const auto& [key, value] : c.source)
      append_as_given(source, key, value);
    const std::string before = dump(source);
    // The source is built with append_as_given, so it can hold repeated keys that ini_set_value
    // would have replaced.
    IniSection* copy = ini_copy_section(source, "dst");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "dst");
    EXPECT_EQ(keys(copy), c.keys);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_STREQ(copy->entries[i]->value, c.values[i].c_str());
      // The copy owns fresh key blocks rather than sharing the source's pointers.
      EXPECT_NE(copy->entries[i]->key, source->entries[i]->key);  // its own blocks
    }
    EXPECT_EQ(dump(source), before);
    ini_free_section(copy);
    ini_free_section(source);
  }
  IniSection* source = section_with("src", {});
  // A null name makes the copy fail with null.
  EXPECT_EQ(ini_copy_section(source, nullptr), nullptr);
  ini_free_section(source);
}

// The C++ layer's typed reading: a whole number, within range, or one of
// the boolean words; a missing key and a malformed value are told apart.
TEST(Document, TypedReadingTellsMissingFromMalformed) {
  using initfile::Read;
  // Short aliases keep each row of the table below on one line.
  constexpr Read ok = Read::ok, bad = Read::malformed, missing = Read::missing;
  // Integers are an optional minus and digits within long long: 9223372036854775807 passes, one
  // more is malformed, and "+5" or "0x10" are rejected. Doubles also take fractions and exponents
  // but not the overflowing 1e999. Booleans are 1, 0 or the six words in any case; "y" and "offf"
  // are malformed.
  const struct {
    const char* value;  // null: no such key
    Read integer;
    long long integer_value;
    Read floating;
    double floating_value;
    Read boolean;
    bool boolean_value;
  } cases[] = {
      {nullptr, missing, 0, missing, 0, missing, false},
      {"42", ok, 42, ok, 42, bad, false},
      {"-7", ok, -7, ok, -7, bad, false},
      {"1", ok, 1, ok, 1, ok, true},
      {"0", ok, 0, ok, 0, ok, false},
      {"2.5", bad, 0, ok, 2.5, bad, false},
      {"-1e3", bad, 0, ok, -1000, bad, false},
      {"9223372036854775807", ok, 9223372036854775807, ok, 9223372036854775807.0, bad, false},
      {"9223372036854775808", bad, 0, ok, 9223372036854775808.0, bad, false},
      {"1e999", bad, 0, bad, 0, bad, false},
      {"", bad, 0, bad, 0, bad, false},
      {"12abc", bad, 0, bad, 0, bad, false},
      {"0x10", bad, 0, bad, 0, bad, false},
      {"+5", bad, 0, bad, 0, bad, false},
      {"TRUE", bad, 0, bad, 0, ok, true},
      {"Yes", bad, 0, bad, 0, ok, true},
      {"on", bad, 0, bad, 0, ok, true},
      {"false", bad, 0, bad, 0, ok, false},
      {"NO", bad, 0, bad, 0, ok, false},
      {"Off", bad, 0, bad, 0, ok, false},
      {"offf", bad, 0, bad, 0, bad, false},
      {"y", bad, 0, bad, 0, bad, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "no such key" : c.value);
    // Default-constructed and then assigned, so assigning into an empty Document is exercised on
    // every row.
    initfile::Document document;
    document = initfile::Document::create();
    if (c.value != nullptr) {
      // Setting into a fresh document creates section "s" and reports appended.
      ASSERT_EQ(document.set("s", "k", c.value), initfile::Set::appended);
    }
    // Runs once when the key was set and zero times otherwise, because an unset row leaves the
    // document without sections.
    for (const initfile::Section& section : document.sections()) {
      EXPECT_EQ(section.get_integer("k").status, c.integer);
      EXPECT_EQ(section.get_integer("k").value_or(0), c.integer_value);
      EXPECT_EQ(section.get_double("k").status, c.floating);
      EXPECT_EQ(section.get_double("k").value_or(0), c.floating_value);
      EXPECT_EQ(section.get_bool("k").status, c.boolean);
      EXPECT_EQ(section.get_bool("k").value_or(false), c.boolean_value);
    }
    // A missing key in an existing section and a missing section both read as missing, not
    // malformed.
    EXPECT_EQ(document.get_integer("s", "k").status, c.integer);
    EXPECT_EQ(document.get_bool("s", "other").status, missing);
    EXPECT_EQ(document.get_double("t", "k").status, missing);
  }
}

// Ten sections; the first holds ten entries, so that the next one needs a
// larger array, the second one entry.
IniDocument* document_with_full_arrays() {
  // Each turn adds section s<i> and key k<i> in sections[0], leaving ten of each, both at capacity
  // 10.
  IniDocument* document = ini_new_document();
  for (int i = 0; i < 10; ++i) {
    ini_put_section(document, ini_new_section(numbered("s", i).c_str()));
    ini_set_value(document->sections[0], numbered("k", i).c_str(), "value");
  }
  // Section 1 gets a single entry, so an append there finds room; sections 2 to 9 stay empty.
  ini_set_value(document->sections[1], "k", "v");
  return document;
}

// Every operation that allocates is run with its 1st, 2nd, ... allocation
// failing: it must report the failure and leave the document as it was.
TEST(DocumentMemory, FailedEditsChangeNothing) {
  // `spare` must not be freed by the test once a put has taken it; `taken` records whether that
  // happened.
  IniDocument* document = document_with_full_arrays();
  IniSection* spare = ini_new_section("new");  // the caller's until a put succeeds
  bool taken = false;
  const std::string original = dump(document);
  const struct {
    const char* what;
    // Captureless lambdas, so each case converts to a plain function pointer.
    int (*operation)(IniDocument*, IniSection*);
    int success;
  } cases[] = {
      {"append to a full entry array",
       [](IniDocument* d, IniSection*) { return ini_set_value(d->sections[0], "extra", "x"); },
       INI_SET_APPENDED},
      {"first entry of a section",
       [](IniDocument* d, IniSection*) { return ini_set_value(d->sections[2], "first", "x"); },
       INI_SET_APPENDED},
      {"append with room",
       [](IniDocument* d, IniSection*) { return ini_set_value(d->sections[1], "j", "w"); }, INI_SET_APPENDED},
      {"replace a value", [](IniDocument* d, IniSection*) { return ini_set_value(d->sections[1], "k", "2"); },
       INI_SET_REPLACED},
      {"append to a full section array", [](IniDocument* d, IniSection* s) { return ini_put_section(d, s); },
       INI_PUT_APPENDED},
      {"a new section through the C++ layer",
       [](IniDocument* d, IniSection*) {
         // The C++ layer's Document wraps the test's own document and is released before the
         // lambda returns. Later cases and the final checks keep using the same document.
         initfile::Document borrowed(d);
         const int result = static_cast<int>(borrowed.set("added", "k", "v"));
         borrowed.release();
         return result;
       },
       INI_SET_APPENDED},
  };
  for (const auto& c : cases) {
    std::string before = dump(document);
    int succeeded = 0;
    const int failures = for_each_failed_allocation([&] {
      const int result = c.operation(document, spare);
      // On failure the document must match the state after the last success, addresses included.
      if (result == INI_OUT_OF_MEMORY) {
        EXPECT_EQ(dump(document), before) << c.what;
        return;
      }
      EXPECT_EQ(result, c.success) << c.what;
      // The put case appends the spare as the last section when it succeeds.
      taken = taken || document->sections[document->section_count - 1] == spare;
      ++succeeded;
      // The next comparison is against the state this success produced.
      before = dump(document);
    });
    EXPECT_GT(failures, 0) << c.what;
    // Each case must meet at least one injected failure and succeed exactly once.
    EXPECT_EQ(succeeded, 1) << c.what;
  }
  // Both arrays grew from 10 to 20: sections reached 12 (the spare and "added"), and the first
  // section's entries reached 11 ("extra").
  EXPECT_NE(dump(document), original);
  EXPECT_EQ(document->section_capacity, 20);
  EXPECT_EQ(document->sections[0]->entry_capacity, 20);
  EXPECT_TRUE(taken);
  ini_free_document(document);
}

// Creating operations give null; the source of a copy stays untouched.
TEST(DocumentMemory, FailedCreationsGiveNull) {
  IniDocument* document = document_with_full_arrays();
  ini_set_value(document->sections[0], "extra", "x");
  // With "extra", this section holds 11 entries in an array of capacity 20, so its copy must
  // allocate more than the first ten slots.
  const IniSection* full = document->sections[0];
  const std::string source = dump(full);
  int created = 0;
  const int failures = for_each_failed_allocation([&] {
    IniDocument* fresh = ini_new_document();
    IniSection* section = ini_new_section("name");
    IniSection* copy = ini_copy_section(full, "copy");
    EXPECT_EQ(dump(full), source);
    // Counts only runs where all three creations succeeded; a single such run is expected.
    created += fresh != nullptr && section != nullptr && copy != nullptr;
    if (copy != nullptr) {
      // The source's 11 keys are all distinct, so a successful copy keeps every one.
      EXPECT_EQ(copy->entry_count, 11);
    }
    ini_free_document(fresh);
    ini_free_section(section);
    ini_free_section(copy);
  });
  // The three creations together must have failed at more than 15 separate allocations.
  EXPECT_GT(failures, 15);
  EXPECT_EQ(created, 1);
  ini_free_document(document);
}

}  // namespace
