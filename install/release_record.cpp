#include "release_record.h"

#include <cstring>
#include <memory>

#include "initfile/initfile.h"

namespace {

struct DocumentDeleter {
  void operator()(IniDocument* document) const { ini_free_document(document); }
};
using DocumentPointer = std::unique_ptr<IniDocument, DocumentDeleter>;

// Looks up the two versions and forms the paths that depend on them.
bool derive_paths(const IniDocument& record, const char* root, const Console& console, InstallPaths& paths) {
  const IniSection* install = ini_get_section(&record, "Install");
  if (install == nullptr) {
    std::fprintf(console.err, "No [Install] section in init file %s\n", paths.init_file);
    return false;
  }
  const char* version = ini_get_value(install, "VSN");
  if (version == nullptr) {
    std::fprintf(console.err, "No key VSN in init file %s\n", paths.init_file);
    return false;
  }
  // The runtime's path holds the version, so a version that fits there
  // fits its own buffer too.
  if (!format_path(paths.runtime_bin, console, "%s\\kivrt-%s\\bin", {root, version})) return false;
  std::strcpy(paths.version, version);

  const char* system_version = ini_get_value(install, "SYSTEM_VSN");
  if (system_version == nullptr) {
    std::fprintf(console.err, "No key SYSTEM_VSN in init file %s\n", paths.init_file);
    return false;
  }
  return format_path(paths.release_dir, console, "%s\\releases\\%s", {root, system_version}) &&
         format_path(paths.root_bin, console, "%s\\bin", {root});
}

}  // namespace

bool read_release_record(const InstallOptions& options, const Console& console, InstallPaths& paths) {
  const char* root = options.root_dir.c_str();
  if (!format_path(paths.init_file, console, "%s\\Install.ini", {root})) return false;
  const DocumentPointer record(ini_load_file(paths.init_file));
  if (record == nullptr) {
    std::fprintf(console.err, "Cannot open init file %s\n", paths.init_file);
    return false;
  }
  // The document goes when this returns; `paths` holds copies of all it needs.
  return derive_paths(*record, root, console, paths);
}

void create_root_bin(const InstallPaths& paths) { plat_make_dir(paths.root_bin); }
