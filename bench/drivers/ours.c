/* In C against the installed header and libinitfile.a alone:
 *   ours load FILE [TIMES]       loads an init file (TIMES times in this
 *                                process, each document released before the
 *                                next load; once by default), prints its counts
 *   ours store FILE OUT          loads it and writes it back with ini_store_file
 *   ours text FILE               loads it and composes its text with ini_store_text
 *   ours update FILE SECTION KEY VALUE
 *                                changes one entry with ini_update_file
 *   ours time FILE OUT TIMES     loads it once, then prints the median seconds
 *                                of TIMES runs each of ini_store_text, of the
 *                                same refused at its end (ini_store_text of the
 *                                document with one unrepresentable entry added
 *                                at the end, which is refused after composing
 *                                all the rest) and of ini_store_file */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "initfile/initfile.h"

static double now(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The median seconds of `times` runs of `what` (0: ini_store_text, 1: the
 * same refused at the end, 2: ini_store_file to `out`). */
static double median_of(IniDocument* document, IniDocument* refused, const char* out, int what, int times) {
  double* seconds = malloc(sizeof(double) * (size_t)times);
  for (int run = 0; run < times; ++run) {
    char* text = NULL;
    size_t size = 0;
    const double start = now();
    const int result = what == 2   ? ini_store_file(document, out)
                       : what == 1 ? ini_store_text(refused, &text, &size)
                                   : ini_store_text(document, &text, &size);
    seconds[run] = now() - start;
    free(text);
    if (result != (what == 1 ? INI_STORE_UNREPRESENTABLE : INI_STORED)) exit(1);
  }
  qsort(seconds, (size_t)times, sizeof(double), by_value);
  const double median = seconds[times / 2];
  free(seconds);
  return median;
}

static int time_stores(const char* path, const char* out, int times) {
  IniDocument* document = ini_load_file(path);
  IniDocument* refused = ini_load_file(path);
  IniSection* last = ini_new_section("last");
  if (document == NULL || refused == NULL || last == NULL || times < 1) return 1;
  if (ini_set_value(last, "a key holding =", "v") < 0 || ini_put_section(refused, last) < 0) return 1;
  printf("store_text %.6f\n", median_of(document, refused, out, 0, times));
  printf("check %.6f\n", median_of(document, refused, out, 1, times));
  printf("store_file %.6f\n", median_of(document, refused, out, 2, times));
  ini_free_document(refused);
  ini_free_document(document);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "update") == 0)
    return ini_update_file(argv[2], argv[3], argv[4], argv[5]) == INI_STORED ? 0 : 1;
  if (argc == 5 && strcmp(argv[1], "time") == 0) return time_stores(argv[2], argv[3], atoi(argv[4]));
  const int store = argc == 4 && strcmp(argv[1], "store") == 0;
  const int text = argc == 3 && strcmp(argv[1], "text") == 0;
  const int load = (argc == 3 || argc == 4) && strcmp(argv[1], "load") == 0;
  if (!load && !store && !text) return 2;
  const long times = load && argc == 4 ? strtol(argv[3], NULL, 10) : 1;
  if (times < 1) return 2;
  for (long run = 1; run <= times; ++run) {
    IniDocument* document = ini_load_file(argv[2]);
    if (document == NULL) return 1;
    /* Printed before the last document is released: the first output
     * allocates stdout's buffer, and an allocation of that size right after
     * a large document was released makes the C library merge all the
     * freed blocks first, which would be timed as part of the load. */
    if (run == times) {
      long entries = 0;
      for (int i = 0; i < document->section_count; ++i)
        entries += document->sections[i]->entry_count;
      printf("%d sections, %ld entries\n", (int)document->section_count, entries);
    }
    int result = INI_STORED;
    if (store) result = ini_store_file(document, argv[3]);
    if (text) {
      char* composed = NULL;
      size_t size = 0;
      result = ini_store_text(document, &composed, &size);
      free(composed);
    }
    ini_free_document(document);
    if (result != INI_STORED) return 1;
  }
  return 0;
}
