#include "release_record.h"

#include <cstring>

#include "initfile/initfile.h"
#include "platform/platform.h"
#include "reasons.h"

using namespace initfile::platform;

namespace {

// Fails with `message` (which names the release record) and its reason.
bool refuse_record(const Console& console, const char* message, const InstallPaths& paths,
                   const char* reason = nullptr) {
  std::fprintf(console.err, message, paths.init_file);
  if (reason != nullptr) print_reason(console, reason);
  return false;
}

// A version names one directory: it must not lead anywhere else.
bool is_directory_name(const char* version) {
  return std::strcmp(version, ".") != 0 && std::strcmp(version, "..") != 0 &&
         std::strpbrk(version, "\\/") == nullptr;
}

// The value of `key` in the Install section, which must name a directory.
const char* version_value(const IniSection& install, const char* key, const Console& console,
                          const InstallPaths& paths) {
  const char* value = ini_get_value(&install, key);
  if (value == nullptr) {
    std::fprintf(console.err, "No key %s in init file %s\n", key, paths.init_file);
    return nullptr;
  }
  if (!is_directory_name(value)) {
    std::fprintf(console.err, "Invalid value of key %s in init file %s\n", key, paths.init_file);
    std::fprintf(console.err, "  %s names a directory: it holds no \\ or / and is not . or ..\n", key);
    return nullptr;
  }
  return value;
}

// Looks up the two versions and forms the paths that depend on them.
bool derive_paths(const IniDocument& record, const char* root, const Console& console, InstallPaths& paths) {
  const IniSection* install = ini_get_section(&record, "Install");
  if (install == nullptr) return refuse_record(console, "No [Install] section in init file %s\n", paths);
  const char* version = version_value(*install, "VSN", console, paths);
  if (version == nullptr) return false;
  // The runtime's path holds the version, so a version that fits there
  // fits its own buffer too.
  if (!format_path(paths.runtime_bin, console, "%s\\kivrt-%s\\bin", {root, version})) return false;
  std::strcpy(paths.version, version);

  const char* system_version = version_value(*install, "SYSTEM_VSN", console, paths);
  return system_version != nullptr &&
         format_path(paths.release_dir, console, "%s\\releases\\%s", {root, system_version}) &&
         format_path(paths.root_bin, console, "%s\\bin", {root});
}

}  // namespace

bool read_release_record(const char* root, const Console& console, InstallPaths& paths) {
  if (!format_path(paths.init_file, console, "%s\\Install.ini", {root})) return false;
  // Only a regular file is read: a named pipe would block the run, and a
  // device could feed it without end.
  const PlatformFileKind kind = plat_file_kind(paths.init_file);
  if (kind == PlatformFileKind::Directory || kind == PlatformFileKind::Other)
    return refuse_record(console, "Cannot open init file %s\n", paths, "not a regular file");
  IniLoadReport report;
  const initfile::DocumentPtr record(ini_load_file_report(paths.init_file, &report));
  if (record == nullptr) {
    refuse_record(console, "Cannot open init file %s\n", paths);
    print_load_reason(console, report);
    return false;
  }
  // The document goes when this returns; `paths` holds copies of all it needs.
  return derive_paths(*record, root, console, paths);
}
