#include "release_record.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "reasons.h"

using namespace initfile::platform;

namespace {

// The release record cannot be read, for `reason` or the system's `error`.
StepResult refuse_record(const InstallPaths& paths, const char* reason, int error = 0) {
  return {
      .failure = StepFailure::CannotOpenRecord, .name = paths.init_file, .error = error, .reason = reason};
}

// A version names one directory: it must not lead anywhere else.
bool is_directory_name(const char* version) {
  return std::strcmp(version, ".") != 0 && std::strcmp(version, "..") != 0 &&
         std::strpbrk(version, "\\/") == nullptr;
}

// The value of `key` in the Install section into `value`; it must name a
// directory.
StepResult version_value(const IniSection& install, const char* key, const InstallPaths& paths,
                         const char*& value) {
  value = ini_get_value(&install, key);
  if (value == nullptr) return {.failure = StepFailure::NoKey, .name = key, .other = paths.init_file};
  if (!is_directory_name(value))
    return {.failure = StepFailure::InvalidKey, .name = key, .other = paths.init_file};
  return {};
}

// Looks up the two versions and forms the paths that depend on them.
StepResult derive_paths(const IniDocument& record, const char* root, InstallPaths& paths) {
  const IniSection* install = ini_get_section(&record, "Install");
  if (install == nullptr) return {.failure = StepFailure::NoInstallSection, .name = paths.init_file};
  const char* version = nullptr;
  if (StepResult result = version_value(*install, "VSN", paths, version); failed(result)) return result;
  // The runtime's path holds the version, so a version that fits there
  // fits its own buffer too.
  if (StepResult result = format_path(paths.runtime_bin, "%s\\kivrt-%s\\bin", {root, version});
      failed(result))
    return result;
  std::strcpy(paths.version, version);

  const char* system_version = nullptr;
  if (StepResult result = version_value(*install, "SYSTEM_VSN", paths, system_version); failed(result))
    return result;
  return format_paths(
      {{paths.release_dir, "%s\\releases\\%s", {root, system_version}}, {paths.root_bin, "%s\\bin", {root}}});
}

// A release record holds a few lines; anything larger is refused before
// it costs time or memory.
constexpr std::uint64_t kRecordLimit = 1024 * 1024;

// The whole of the open `file` into `text`, at most kRecordLimit + 1
// bytes; `report` says why it failed.
bool read_record(PlatformFile file, OwnedText& text, std::uint32_t& size, IniLoadReport& report) {
  text.reset(static_cast<char*>(std::malloc(kRecordLimit + 1)));
  if (text == nullptr) {
    report = {INI_LOAD_OUT_OF_MEMORY, 0, "out of memory", 0};
    return false;
  }
  size = 0;
  for (std::uint32_t got = 1; got > 0 && size <= kRecordLimit;) {
    const auto room = static_cast<std::uint32_t>(kRecordLimit + 1 - size);
    if (const PlatformError error = plat_read(file, text.get() + size, room, got)) {
      report = {INI_LOAD_READ_ERROR, 0, "read error", error};
      return false;
    }
    size += got;
  }
  return true;
}

}  // namespace

StepResult read_release_record(const char* root, InstallPaths& paths) {
  if (StepResult result = format_path(paths.init_file, "%s\\Install.ini", {root}); failed(result))
    return result;
  // Opened before anything is asked of it: what is examined is what is read.
  // Only a regular file is read: a named pipe would block the run, and a
  // device could feed it without end.
  PlatformFile file = kInvalidFile;
  PlatformFileKind kind = PlatformFileKind::Missing;
  std::uint64_t size = 0;
  if (const PlatformError error = plat_open_examined(paths.init_file, file, kind, size))
    return refuse_record(paths, nullptr, error);
  if (kind != PlatformFileKind::Regular) return refuse_record(paths, "not a regular file");
  OwnedText text;
  std::uint32_t read = 0;
  IniLoadReport load;
  const bool complete = size <= kRecordLimit && read_record(file, text, read, load);
  plat_close(file);
  if (size > kRecordLimit || (complete && read > kRecordLimit))
    return refuse_record(paths, "larger than 1 MiB (1048576 bytes), the most a release record may hold");
  const initfile::DocumentPtr record(complete ? ini_load_text_report(text.get(), read, &load) : nullptr);
  if (record == nullptr)
    return {.failure = StepFailure::CannotOpenRecord, .name = paths.init_file, .load = load};
  // The document goes when this returns; `paths` and a failure's result
  // hold copies of all they need.
  return derive_paths(*record, root, paths);
}
