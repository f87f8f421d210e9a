/* initfile for C++17 and later: the C API of initfile.h behind a document
 * that releases itself, look-ups as std::optional<std::string_view>,
 * iteration over sections and entries, and typed reading of integers,
 * floating-point numbers and booleans. Header-only; nothing here throws,
 * every result is a value. Who owns what is as initfile.h says: a
 * Document owns its IniDocument, and the string_views, Sections and
 * Entries it hands out point into it.
 *
 *   initfile::Document document = initfile::Document::load("kiv.ini");
 *   if (!document) return 1;
 *   if (auto bindir = document.get("kivorn", "Bindir")) use(*bindir);
 *   initfile::Reading<long long> port = document.get_integer("server", "port");
 *   if (port.status == initfile::Read::malformed) complain();
 *   for (initfile::Section section : document.sections())
 *     for (initfile::Entry entry : section.entries()) show(entry.key, entry.value);
 */
#ifndef INITFILE_INITFILE_HPP
#define INITFILE_INITFILE_HPP

#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "initfile.h"

namespace initfile {

/* A name, key or value handed to the C API, which takes zero-terminated
 * strings: a C string or a std::string, never copied. */
class Text {
 public:
  Text(const char* text) noexcept : text_(text) {}
  Text(const std::string& text) noexcept : text_(text.c_str()) {}
  const char* c_str() const noexcept { return text_; }

 private:
  const char* text_;
};

/* Results, with the values of the C API's. */
enum class Set : int {
  replaced = INI_SET_REPLACED,
  appended = INI_SET_APPENDED,
  out_of_memory = INI_OUT_OF_MEMORY
};
enum class Removed : int { removed = INI_REMOVED, absent = INI_ABSENT };
enum class Stored : int {
  stored = INI_STORED,
  cannot_create = INI_STORE_CANNOT_CREATE,
  write_failed = INI_STORE_WRITE_FAILED,
  unrepresentable = INI_STORE_UNREPRESENTABLE,
  malformed = INI_STORE_MALFORMED,
  out_of_memory = INI_STORE_OUT_OF_MEMORY,
  busy = INI_STORE_BUSY,
  not_durable = INI_STORE_NOT_DURABLE
};

/* ---- Typed reading ----------------------------------------------------------
 * A value read as a number or a boolean: ok, no such section or key
 * (missing), or a value that is not one (malformed). `value` holds the
 * reading only when ok. */
enum class Read { ok, missing, malformed };

template <typename T>
struct Reading {
  Read status;
  T value;
  explicit operator bool() const noexcept { return status == Read::ok; }
  T value_or(T fallback) const noexcept { return status == Read::ok ? value : fallback; }
};

namespace detail {
/* The whole of `text` as a T, by std::from_chars: no spaces, no leading
 * `+`, no hexadecimal, nothing after the number, and within T's range. */
template <typename T>
Reading<T> read_number(std::optional<std::string_view> text) noexcept {
  if (!text) return {Read::missing, T()};
  T value{};
  const char* end = text->data() + text->size();
  const std::from_chars_result result = std::from_chars(text->data(), end, value);
  if (text->empty() || result.ec != std::errc() || result.ptr != end) return {Read::malformed, T()};
  return {Read::ok, value};
}

inline bool same_letters(std::string_view text, std::string_view word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}
}  // namespace detail

inline Reading<long long> read_integer(std::optional<std::string_view> text) noexcept {
  return detail::read_number<long long>(text);
}

inline Reading<double> read_double(std::optional<std::string_view> text) noexcept {
  return detail::read_number<double>(text);
}

/* 1/0, true/false, yes/no, on/off; the words in any letter case. */
inline Reading<bool> read_bool(std::optional<std::string_view> text) noexcept {
  if (!text) return {Read::missing, false};
  for (const char* word : {"1", "true", "yes", "on"})
    if (detail::same_letters(*text, word)) return {Read::ok, true};
  for (const char* word : {"0", "false", "no", "off"})
    if (detail::same_letters(*text, word)) return {Read::ok, false};
  return {Read::malformed, false};
}

namespace detail {
inline std::optional<std::string_view> view(const char* text) noexcept {
  return text ? std::optional<std::string_view>(text) : std::nullopt;
}

/* The items 0 to count-1 of a container, as a range for `for`. */
template <typename Owner, typename Item, Item (*at)(Owner*, int)>
class Items {
 public:
  class iterator {
   public:
    iterator(Owner* owner, int index) noexcept : owner_(owner), index_(index) {}
    Item operator*() const noexcept { return at(owner_, index_); }
    iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    bool operator!=(const iterator& other) const noexcept { return index_ != other.index_; }
    bool operator==(const iterator& other) const noexcept { return index_ == other.index_; }

   private:
    Owner* owner_;
    int index_;
  };
  Items(Owner* owner, int count) noexcept : owner_(owner), count_(count) {}
  iterator begin() const noexcept { return iterator(owner_, 0); }
  iterator end() const noexcept { return iterator(owner_, count_); }
  int size() const noexcept { return count_; }

 private:
  Owner* owner_;
  int count_;
};
}  // namespace detail

/* One entry, as views into its document. */
struct Entry {
  std::string_view key;
  std::string_view value;
};

/* A section of a document, which keeps owning it: valid until the section
 * is replaced or removed, or the document released. */
class Section {
 public:
  explicit Section(IniSection* section) noexcept : section_(section) {}
  IniSection* get() const noexcept { return section_; }
  std::string_view name() const noexcept { return section_->name; }

  std::optional<std::string_view> get(Text key) const noexcept {
    return detail::view(ini_get_value(section_, key.c_str()));
  }
  Reading<long long> get_integer(Text key) const noexcept { return read_integer(get(key)); }
  Reading<double> get_double(Text key) const noexcept { return read_double(get(key)); }
  Reading<bool> get_bool(Text key) const noexcept { return read_bool(get(key)); }

  Set set(Text key, Text value) noexcept { return Set(ini_set_value(section_, key.c_str(), value.c_str())); }
  Removed remove(Text key) noexcept { return Removed(ini_remove_entry(section_, key.c_str())); }

  static Entry entry_at(IniSection* section, int index) noexcept {
    return {ini_entry_key_at(section, index), ini_entry_value_at(section, index)};
  }
  using Entries = detail::Items<IniSection, Entry, entry_at>;
  Entries entries() const noexcept { return Entries(section_, section_->entry_count); }

 private:
  IniSection* section_;
};

/* A document that releases its IniDocument. Empty (false) when a load or
 * a creation failed; then every look-up finds nothing and every change
 * fails as its result says. */
class Document {
 public:
  Document() noexcept = default;
  explicit Document(IniDocument* document) noexcept : document_(document) {}
  Document(Document&& other) noexcept : document_(other.release()) {}
  Document& operator=(Document&& other) noexcept {
    if (this != &other) {
      ini_free_document(document_);
      document_ = other.release();
    }
    return *this;
  }
  ~Document() { ini_free_document(document_); }

  static Document create() noexcept { return Document(ini_new_document()); }
  static Document load(Text path, IniLoadReport* report = nullptr) noexcept {
    return Document(ini_load_file_report(path.c_str(), report));
  }
  static Document load_text(std::string_view text, IniLoadReport* report = nullptr) noexcept {
    return Document(ini_load_text_report(text.data(), text.size(), report));
  }

  explicit operator bool() const noexcept { return document_ != nullptr; }
  IniDocument* get() const noexcept { return document_; }
  IniDocument* release() noexcept { return std::exchange(document_, nullptr); }

  std::optional<Section> section(Text name) const noexcept {
    IniSection* found = ini_get_section(document_, name.c_str());
    return found ? std::optional<Section>(Section(found)) : std::nullopt;
  }
  std::optional<std::string_view> get(Text section, Text key) const noexcept {
    return detail::view(ini_get_value(ini_get_section(document_, section.c_str()), key.c_str()));
  }
  Reading<long long> get_integer(Text section, Text key) const noexcept {
    return read_integer(get(section, key));
  }
  Reading<double> get_double(Text section, Text key) const noexcept { return read_double(get(section, key)); }
  Reading<bool> get_bool(Text section, Text key) const noexcept { return read_bool(get(section, key)); }

  static Section section_at(IniDocument* document, int index) noexcept {
    return Section(ini_section_at(document, index));
  }
  using Sections = detail::Items<IniDocument, Section, section_at>;
  Sections sections() const noexcept { return Sections(document_, document_ ? document_->section_count : 0); }

  /* Sets `key` in the first section named `section`, which is added at the
   * end when there is none. */
  Set set(Text section, Text key, Text value) noexcept {
    if (IniSection* found = ini_get_section(document_, section.c_str()))
      return Set(ini_set_value(found, key.c_str(), value.c_str()));
    return add_section_with(section, key, value);
  }
  Removed remove(Text section, Text key) noexcept {
    return Removed(ini_remove_entry(ini_get_section(document_, section.c_str()), key.c_str()));
  }
  Removed remove_section(Text name) noexcept { return Removed(ini_remove_section(document_, name.c_str())); }

  Stored store(Text path, unsigned flags = 0) const noexcept {
    return Stored(ini_store_file_with(document_, path.c_str(), flags));
  }

 private:
  Set add_section_with(Text name, Text key, Text value) noexcept {
    if (document_ == nullptr) return Set::out_of_memory;
    IniSection* added = ini_new_section(name.c_str());
    if (added == nullptr || ini_set_value(added, key.c_str(), value.c_str()) != INI_SET_APPENDED ||
        ini_put_section(document_, added) != INI_PUT_APPENDED) {
      ini_free_section(added);
      return Set::out_of_memory;
    }
    return Set::appended;
  }

  IniDocument* document_ = nullptr;
};

/* ini_update_file: sets `key` of `section` in the file at `path`, keeping
 * every other byte; a null `value` removes the entry, a null `key` the
 * section. */
inline Stored update(Text path, Text section, Text key, Text value) noexcept {
  return Stored(ini_update_file(path.c_str(), section.c_str(), key.c_str(), value.c_str()));
}

}  // namespace initfile

#endif /* INITFILE_INITFILE_HPP */
