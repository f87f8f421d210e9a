/* no_huge_pages COMMAND...: runs COMMAND with transparent huge pages
 * turned off for it (PR_SET_THP_DISABLE, kept across exec), so that a row
 * shows what a load costs on a system without them. */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    perror("no_huge_pages: prctl");
    return 1;
  }
  execvp(argv[1], argv + 1);
  perror("no_huge_pages: exec");
  return 1;
}
