/* update_floor FILE: the least a change to FILE that keeps it whole across
 * a failure can cost: its bytes read in pieces of 256 KiB and written into
 * a new file beside it, which is flushed to the disk and renamed over it.
 * The floor for ini_update_file, which does that and finds the entry. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char beside[4096];
  snprintf(beside, sizeof beside, "%s.new", argv[1]);
  const int in = open(argv[1], O_RDONLY);
  const int out = open(beside, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* piece = malloc(256 * 1024);
  if (in < 0 || out < 0 || piece == NULL) return 1;
  ssize_t got;
  while ((got = read(in, piece, 256 * 1024)) > 0)
    if (write(out, piece, (size_t)got) != got) return 1;
  if (got < 0 || fsync(out) != 0 || close(out) != 0 || close(in) != 0) return 1;
  free(piece);
  return rename(beside, argv[1]) == 0 ? 0 : 1;
}
