// Reads the built Install.exe as a file and checks what Windows will see
// when it starts it: the application manifest and the version resource
// among its resources, and imports from system DLLs only (no MinGW runtime
// DLL to ship beside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/process.h"
#include "support/scratch.h"

using initfile::test::program_beside_this_test;

namespace {

// Little-endian numbers in a byte string; 0 past its end.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
  // Returns 0 when fewer than 4 bytes remain, and callers treat that 0 as "stop". A zero name RVA
  // ends the import loop, and a zero offset finds no header.
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t value = 0;
  // Reads from the highest byte down so the first byte ends lowest. The bytes 01 02 03 04 give
  // 0x04030201.
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Just enough of the PE format to follow the import and resource tables.
class PeImage {
 public:
  // Headers are parsed once, here. Every later lookup uses the offsets stored then, and an image
  // that fails parsing leaves them at 0 and valid() false.
  explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) { parse_headers(); }

  bool valid() const { return valid_; }

  // Walks the 20-byte import descriptors and reads each name RVA at offset 12. The walk stops at a
  // zero name RVA or at a name that lies in no section.
  std::vector<std::string> imported_dlls() const {
    std::vector<std::string> names;
    const auto table = directory_offset(kImportDirectory);
    if (!table) return names;
    for (std::size_t entry = *table;; entry += 20) {
      const std::uint32_t name_rva = u32(entry + 12);
      if (name_rva == 0) break;
      const auto name = file_offset(name_rva);
      if (!name) break;
      // c_str() guarantees a terminator, so the name stops at its NUL even when it sits at the end
      // of the buffer.
      names.emplace_back(bytes_.c_str() + *name);
    }
    return names;
  }

  // The bytes of resource type/id, in whichever language it comes.
  std::optional<std::string> resource(std::uint32_t type, std::uint32_t id) const {
    const auto root = directory_offset(kResourceDirectory);
    if (!root) return std::nullopt;
    // The resource tree has three levels: type, id, then language. In each entry the high bit
    // marks a subdirectory, and the low 31 bits are an offset from the root of the resource
    // section, not from the current directory.
    auto level = find_entry(*root, type);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    level = find_entry(*root + (*level & ~kSubdirectory), id);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    const std::size_t languages = *root + (*level & ~kSubdirectory);
    // A language level with no entries holds no data. Otherwise the first entry is taken whatever
    // its language; its OffsetToData sits 4 bytes into the entry, after the 16-byte directory
    // header.
    if (u16(languages + 14) == 0 && u16(languages + 12) == 0) return std::nullopt;
    const std::uint32_t data_entry = u32(languages + 16 + 4);
    // A language entry must point to a data entry, not to a fourth level.
    if (data_entry & kSubdirectory) return std::nullopt;
    // The data entry holds an RVA, not a section offset, so it goes through file_offset. Its size
    // is the next 4 bytes.
    const auto data = file_offset(u32(*root + data_entry));
    const std::uint32_t size = u32(*root + data_entry + 4);
    // Rejects data that runs past the file, such as size 0x200 at offset 0x1F00 in a file of
    // 0x2000 bytes.
    if (!data || *data + size > bytes_.size()) return std::nullopt;
    return bytes_.substr(*data, size);
  }

 private:
  static constexpr int kImportDirectory = 1;
  static constexpr int kResourceDirectory = 2;
  static constexpr std::uint32_t kSubdirectory = 0x80000000u;

  std::uint32_t u32(std::size_t at) const { return le32(bytes_, at); }
  std::uint16_t u16(std::size_t at) const { return le16(bytes_, at); }

  void parse_headers() {
    // The first 0x40 bytes must be present because the offset of the PE header is stored at 0x3c.
    if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) return;
    const std::size_t pe = u32(0x3c);
    // The explicit length keeps the two NULs of the signature in the comparison.
    if (bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return;
    const std::size_t coff = pe + 4;
    // In the COFF header the section count is at +2 and the optional header size at +16. The
    // optional header follows the 20-byte COFF header, and the section table follows the optional
    // header.
    sections_ = u16(coff + 2);
    optional_ = coff + 20;
    section_table_ = optional_ + u16(coff + 16);
    // Only PE32+ is accepted, because the offsets 108 and 112 used below belong to the 64-bit
    // optional header layout.
    valid_ = u16(optional_) == 0x20b;  // PE32+
  }

  std::optional<std::size_t> directory_offset(int index) const {
    // NumberOfRvaAndSizes at 108 bounds the index. Directories start at 112 and take 8 bytes each,
    // an RVA then a size, so index 2 reads at 128.
    if (static_cast<std::uint32_t>(index) >= u32(optional_ + 108)) return std::nullopt;
    const std::uint32_t rva = u32(optional_ + 112 + 8 * index);
    return rva == 0 ? std::nullopt : file_offset(rva);
  }

  std::optional<std::size_t> file_offset(std::uint32_t rva) const {
    // Finds the section holding the RVA and rebases the RVA onto that section's raw data. A
    // section at RVA 0x1000 with raw data at 0x400 maps RVA 0x1234 to 0x634.
    for (std::size_t i = 0; i < sections_; ++i) {
      const std::size_t header = section_table_ + 40 * i;
      const std::uint32_t start = u32(header + 12);
      // A section spans the larger of its virtual size (+8) and its raw size (+16), so an RVA in
      // either range matches.
      const std::uint32_t size = std::max(u32(header + 8), u32(header + 16));
      if (rva >= start && rva < start + size) return rva - start + u32(header + 20);
    }
    return std::nullopt;
  }

  // The OffsetToData of the entry with numeric id `id` in a resource directory.
  std::optional<std::uint32_t> find_entry(std::size_t directory, std::uint32_t id) const {
    // Named entries come first in a directory, so the loop starts after them and searches only the
    // id entries.
    const std::size_t named = u16(directory + 12);
    const std::size_t ids = u16(directory + 14);
    for (std::size_t i = named; i < named + ids; ++i) {
      const std::size_t entry = directory + 16 + 8 * i;
      if (u32(entry) == id) return u32(entry + 4);
    }
    return std::nullopt;
  }

  std::string bytes_;
  bool valid_ = false;
  // Section count, optional header offset and section table offset. All stay 0 when the headers
  // fail to parse.
  std::size_t sections_ = 0;
  std::size_t optional_ = 0;
  std::size_t section_table_ = 0;
};

// One node of a version resource (VS_VERSIONINFO and the blocks and values
// inside it): wLength, wValueLength, wType, the NUL-terminated UTF-16 key,
// then the value and the children, each starting on a 32-bit boundary.
struct VersionNode {
  std::u16string key;
  bool text = false;  // wType 1: the value is UTF-16 and wValueLength counts characters
  std::string value;
  std::vector<VersionNode> children;

  // Returns the first child whose key matches exactly, or null. The pointer stays valid only while
  // children is unchanged.
  const VersionNode* child(std::u16string_view name) const {
    for (const VersionNode& node : children)
      if (node.key == name) return &node;
    return nullptr;
  }
  std::u16string text_value() const {
    std::u16string characters;
    // Decodes the value as little-endian UTF-16 and drops an odd trailing byte. Trailing NULs are
    // trimmed because the stored length can include the terminator.
    for (std::size_t at = 0; at + 1 < value.size(); at += 2)
      characters += char16_t{le16(value, at)};
    while (!characters.empty() && characters.back() == u'\0')
      characters.pop_back();
    return characters;
  }
};

// Rounds up to a multiple of 4: 13 becomes 16 and 16 stays 16.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// The node at `at` of a version resource, or nothing when it runs past its
// own length or the resource.
std::optional<VersionNode> parse_version_node(const std::string& bytes, std::size_t at) {
  // wLength covers the whole node, children included. Less than 6 cannot hold the three header
  // words.
  const std::size_t length = le16(bytes, at);
  const std::size_t end = at + length;
  if (length < 6 || end > bytes.size()) return std::nullopt;
  VersionNode node;
  node.text = le16(bytes, at + 4) == 1;
  std::size_t next = at + 6;
  // Reads the key up to its NUL. A key with no terminator inside the node makes the node
  // malformed.
  for (; next + 2 <= end && le16(bytes, next) != 0; next += 2)
    node.key += char16_t{le16(bytes, next)};
  if (next + 2 > end) return std::nullopt;
  next = align4(next + 2);
  // wValueLength counts characters for text, so it is doubled; for binary values it already counts
  // bytes.
  const std::size_t value_bytes = le16(bytes, at + 2) * (node.text ? 2u : 1u);
  if (next + value_bytes > end) return std::nullopt;
  node.value = bytes.substr(next, value_bytes);
  // Each child starts on an aligned offset after the previous one, stepping by that child's own
  // wLength. A zero wLength fails the child's length check, so the loop cannot stall.
  for (next = align4(next + value_bytes); next < end; next = align4(next + le16(bytes, next))) {
    auto child = parse_version_node(bytes, next);
    if (!child) return std::nullopt;
    node.children.push_back(std::move(*child));
  }
  return node;
}

// Passes each byte through unsigned char so that bytes above 0x7F never reach tolower as negative
// values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Compares without regard to case against a fixed list, and also accepts any name that starts with
// api-ms-win-.
bool is_system_dll(const std::string& name) {
  const std::string dll = lower(name);
  static const char* const kSystem[] = {"kernel32.dll", "msvcrt.dll",   "user32.dll",  "advapi32.dll",
                                        "ntdll.dll",    "ucrtbase.dll", "shell32.dll", "ws2_32.dll"};
  return std::find(std::begin(kSystem), std::end(kSystem), dll) != std::end(kSystem) ||
         dll.rfind("api-ms-win-", 0) == 0;
}

// Each attribute is a plain substring search of the manifest text, so its spelling, quoting and
// spacing must match exactly.
TEST(ProgramImage, CarriesTheAsInvokerManifest) {
  const PeImage image(read_file(program_beside_this_test("Install")));
  ASSERT_TRUE(image.valid()) << program_beside_this_test("Install");
  const auto manifest = image.resource(24, 1);  // RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
  ASSERT_TRUE(manifest.has_value()) << "no application manifest in the program";
  const char* const kAttributes[] = {
      "requestedExecutionLevel level=\"asInvoker\"", "uiAccess=\"false\"",
      "name=\"Kivorn.Install\" version=\"" KIV_VERSION ".0\"",  // the project version, in four numbers
  };
  for (const char* attribute : kAttributes)
    EXPECT_NE(manifest->find(attribute), std::string::npos) << attribute << " in\n" << *manifest;
}

TEST(ProgramImage, CarriesTheProjectVersion) {
  const PeImage image(read_file(program_beside_this_test("Install")));
  ASSERT_TRUE(image.valid());
  const auto resource = image.resource(16, 1);  // RT_VERSION, VS_VERSION_INFO
  ASSERT_TRUE(resource.has_value()) << "no version resource in the program";
  // The root node starts at offset 0 of the resource bytes.
  const auto root = parse_version_node(*resource, 0);
  ASSERT_TRUE(root.has_value()) << "malformed version resource";
  EXPECT_EQ(root->key, u"VS_VERSION_INFO");

  // VS_FIXEDFILEINFO: version a.b.c is a<<16|b, c<<16 (the fourth number is 0).
  ASSERT_EQ(root->value.size(), 52u);
  // The most significant word holds major and minor and the least significant word holds the
  // patch, compared at byte offsets into the 52-byte fixed info.
  constexpr std::uint32_t kMS = KIV_VERSION_MAJOR << 16 | KIV_VERSION_MINOR;
  constexpr std::uint32_t kLS = KIV_VERSION_PATCH << 16;
  const struct {
    const char* field;
    std::size_t offset;
    std::uint32_t expected;
  } kFixed[] = {{"dwSignature", 0, 0xFEEF04BD},  {"dwFileVersionMS", 8, kMS},
                {"dwFileVersionLS", 12, kLS},    {"dwProductVersionMS", 16, kMS},
                {"dwProductVersionLS", 20, kLS}, {"dwFileType", 36, 1 /* VFT_APP */}};
  for (const auto& row : kFixed)
    EXPECT_EQ(le32(root->value, row.offset), row.expected) << row.field;

  // The strings, in U.S. English (0409) and UTF-16 (04B0), and nothing else.
  const VersionNode* string_info = root->child(u"StringFileInfo");
  ASSERT_NE(string_info, nullptr);
  const VersionNode* table = string_info->child(u"040904B0");
  ASSERT_NE(table, nullptr);
  const struct {
    const char16_t *key, *value;
  } kStrings[] = {{u"FileDescription", u"Kivorn installer"},
                  {u"FileVersion", u"" KIV_VERSION},
                  {u"InternalName", u"Install"},
                  {u"OriginalFilename", u"Install.exe"},
                  {u"ProductName", u"Kivorn"},
                  {u"ProductVersion", u"" KIV_VERSION}};
  // The count check and the per-key lookups together rule out any extra strings.
  EXPECT_EQ(table->children.size(), std::size(kStrings));
  for (const auto& row : kStrings) {
    const VersionNode* entry = table->child(row.key);
    ASSERT_NE(entry, nullptr) << testing::PrintToString(row.key);
    EXPECT_TRUE(entry->text);
    EXPECT_EQ(entry->text_value(), row.value);
  }
  // VarFileInfo\Translation names the same table: language 0x0409, code page 1200.
  const VersionNode* var_info = root->child(u"VarFileInfo");
  ASSERT_NE(var_info, nullptr);
  const VersionNode* translation = var_info->child(u"Translation");
  ASSERT_NE(translation, nullptr);
  // The value is compared as raw bytes, which are two little-endian 16-bit words.
  EXPECT_EQ(translation->value, std::string("\x09\x04\xB0\x04", 4));
}

TEST(ProgramImage, ImportsOnlySystemLibraries) {
  const PeImage image(read_file(program_beside_this_test("Install")));
  ASSERT_TRUE(image.valid());
  const std::vector<std::string> dlls = image.imported_dlls();
  // An empty list also fails, since it would mean the import table was not found.
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls)
    EXPECT_TRUE(is_system_dll(dll)) << dll << " would have to ship beside it";
}

}  // namespace
