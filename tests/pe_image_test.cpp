// Reads the built Install.exe as a file and checks what Windows will see
// when it starts it: the application manifest among its resources, and
// imports from system DLLs only (no MinGW runtime DLL to ship beside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scratch.h"

using namespace kiv;

namespace {

std::string program_beside_this_test() {
  char path[kPathLimit];
  const std::size_t length = plat_executable_path(path, sizeof path);
  std::string self(path, length);
  return self.substr(0, self.rfind(kPathSeparator) + 1) + "Install.exe";
}

// Just enough of the PE format to follow the import and resource tables.
class PeImage {
 public:
  explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) { parse_headers(); }

  bool valid() const { return valid_; }

  std::vector<std::string> imported_dlls() const {
    std::vector<std::string> names;
    const auto table = directory_offset(kImportDirectory);
    if (!table) return names;
    for (std::size_t entry = *table;; entry += 20) {
      const std::uint32_t name_rva = u32(entry + 12);
      if (name_rva == 0) break;
      const auto name = file_offset(name_rva);
      if (!name) break;
      names.emplace_back(bytes_.c_str() + *name);
    }
    return names;
  }

  // The bytes of resource type/id, in whichever language it comes.
  std::optional<std::string> resource(std::uint32_t type, std::uint32_t id) const {
    const auto root = directory_offset(kResourceDirectory);
    if (!root) return std::nullopt;
    auto level = find_entry(*root, type);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    level = find_entry(*root + (*level & ~kSubdirectory), id);
    if (!level || !(*level & kSubdirectory)) return std::nullopt;
    const std::size_t languages = *root + (*level & ~kSubdirectory);
    if (u16(languages + 14) == 0 && u16(languages + 12) == 0) return std::nullopt;
    const std::uint32_t data_entry = u32(languages + 16 + 4);
    if (data_entry & kSubdirectory) return std::nullopt;
    const auto data = file_offset(u32(*root + data_entry));
    const std::uint32_t size = u32(*root + data_entry + 4);
    if (!data || *data + size > bytes_.size()) return std::nullopt;
    return bytes_.substr(*data, size);
  }

 private:
  static constexpr int kImportDirectory = 1;
  static constexpr int kResourceDirectory = 2;
  static constexpr std::uint32_t kSubdirectory = 0x80000000u;

  std::uint32_t u32(std::size_t at) const {
    if (at + 4 > bytes_.size()) return 0;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  std::uint16_t u16(std::size_t at) const {
    if (at + 2 > bytes_.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                      static_cast<unsigned char>(bytes_[at + 1]) << 8);
  }

  void parse_headers() {
    if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) return;
    const std::size_t pe = u32(0x3c);
    if (bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return;
    const std::size_t coff = pe + 4;
    sections_ = u16(coff + 2);
    optional_ = coff + 20;
    section_table_ = optional_ + u16(coff + 16);
    valid_ = u16(optional_) == 0x20b;  // PE32+
  }

  std::optional<std::size_t> directory_offset(int index) const {
    if (static_cast<std::uint32_t>(index) >= u32(optional_ + 108)) return std::nullopt;
    const std::uint32_t rva = u32(optional_ + 112 + 8 * index);
    return rva == 0 ? std::nullopt : file_offset(rva);
  }

  std::optional<std::size_t> file_offset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < sections_; ++i) {
      const std::size_t header = section_table_ + 40 * i;
      const std::uint32_t start = u32(header + 12);
      const std::uint32_t size = std::max(u32(header + 8), u32(header + 16));
      if (rva >= start && rva < start + size) return rva - start + u32(header + 20);
    }
    return std::nullopt;
  }

  // The OffsetToData of the entry with numeric id `id` in a resource directory.
  std::optional<std::uint32_t> find_entry(std::size_t directory, std::uint32_t id) const {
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
  std::size_t sections_ = 0;
  std::size_t optional_ = 0;
  std::size_t section_table_ = 0;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_system_dll(const std::string& name) {
  const std::string dll = lower(name);
  static const char* const kSystem[] = {"kernel32.dll", "msvcrt.dll",   "user32.dll",  "advapi32.dll",
                                        "ntdll.dll",    "ucrtbase.dll", "shell32.dll", "ws2_32.dll"};
  return std::find(std::begin(kSystem), std::end(kSystem), dll) != std::end(kSystem) ||
         dll.rfind("api-ms-win-", 0) == 0;
}

TEST(ProgramImage, CarriesTheAsInvokerManifest) {
  const PeImage image(read_file(program_beside_this_test()));
  ASSERT_TRUE(image.valid()) << program_beside_this_test();
  const auto manifest = image.resource(24, 1);  // RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
  ASSERT_TRUE(manifest.has_value()) << "no application manifest in the program";
  EXPECT_NE(manifest->find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << *manifest;
  EXPECT_NE(manifest->find("uiAccess=\"false\""), std::string::npos) << *manifest;
}

TEST(ProgramImage, ImportsOnlySystemLibraries) {
  const PeImage image(read_file(program_beside_this_test()));
  ASSERT_TRUE(image.valid());
  const std::vector<std::string> dlls = image.imported_dlls();
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls)
    EXPECT_TRUE(is_system_dll(dll)) << dll << " would have to ship beside it";
}

}  // namespace
