/* replace_ways WAY DIRECTORY FILE... : places each FILE in DIRECTORY
 * through a new file beside its target, as the installer does, in one of
 * three ways, so that the benchmark can show what the flush at the end
 * costs with each. The last FILE stands for kiv.ini: whatever the way, its
 * data is flushed before it replaces its target, and the directory after.
 *
 *   rename     copy into the new file, rename it over the target (ours)
 *   exchange   copy, swap it with the target (RENAME_EXCHANGE), remove the
 *              old file: the file system starts no writing at the swap, but
 *              the directory flush then records names whose data may not
 *              be on the disk yet
 *   durable    copy, flush its data, rename it over the target */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum way { WAY_RENAME, WAY_EXCHANGE, WAY_DURABLE };

static int copy_into(const char* source, int out) {
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat info;
  off_t left = fstat(in, &info) == 0 ? info.st_size : -1;
  while (left > 0) {
    const ssize_t copied = copy_file_range(in, NULL, out, NULL, (size_t)left, 0);
    left = copied > 0 ? left - copied : -1;
  }
  return close(in) == 0 && left == 0;
}

static int place(enum way way, const char* source, const char* directory, int flush) {
  const char* base = strrchr(source, '/');
  base = base != NULL ? base + 1 : source;
  char target[4096], temporary[4096];
  snprintf(target, sizeof target, "%s/%s", directory, base);
  snprintf(temporary, sizeof temporary, "%s/~%s", directory, base);
  const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0 || !copy_into(source, out)) return 0;
  if ((flush || way == WAY_DURABLE) && fdatasync(out) != 0) return 0;
  if (close(out) != 0) return 0;
  if (way == WAY_EXCHANGE && renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0)
    return unlink(temporary) == 0;
  return rename(temporary, target) == 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  enum way way;
  if (strcmp(argv[1], "rename") == 0)
    way = WAY_RENAME;
  else if (strcmp(argv[1], "exchange") == 0)
    way = WAY_EXCHANGE;
  else if (strcmp(argv[1], "durable") == 0)
    way = WAY_DURABLE;
  else
    return 2;
  for (int i = 3; i < argc; ++i)
    if (!place(way, argv[i], argv[2], i == argc - 1)) return 1;
  const int directory = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return directory >= 0 && fsync(directory) == 0 && close(directory) == 0 ? 0 : 1;
}
