/* The store alone, against any version of the library that has
 * ini_load_file and ini_store_file:
 *   store_alone FILE OUT TIMES   loads FILE once, then stores it to OUT TIMES
 *                                times and prints the median seconds and the
 *                                CPU seconds (user and system) of all stores */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include "initfile/initfile.h"

static double now(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

static double cpu(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
         (double)usage.ru_stime.tv_usec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int times = atoi(argv[3]);
  IniDocument* document = ini_load_file(argv[1]);
  if (document == NULL || times < 1) return 1;
  double* seconds = malloc(sizeof(double) * (size_t)times);
  const double cpu_before = cpu();
  for (int run = 0; run < times; ++run) {
    const double start = now();
    if (ini_store_file(document, argv[2]) != INI_STORED) return 1;
    seconds[run] = now() - start;
  }
  const double cpu_spent = cpu() - cpu_before;
  qsort(seconds, (size_t)times, sizeof(double), by_value);
  printf("%.6f %.6f\n", seconds[times / 2], cpu_spent / times);
  free(seconds);
  ini_free_document(document);
  return 0;
}
