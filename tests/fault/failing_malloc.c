/* An allocator shim for the fault suite (tests/fault/run.sh), loaded with
 * LD_PRELOAD. The Nth call of malloc, calloc or realloc in the process
 * fails, returning null with errno ENOMEM, N being the number in the
 * environment variable KIV_FAIL_ALLOCATION (unset, 0 or not a number: no
 * call fails). Every other call goes to the C library's own allocator,
 * which also frees what either handed out.
 *
 * When the process ends through exit() or a return from main, the number
 * of calls made is written in decimal to the file named by
 * KIV_ALLOCATION_REPORT, when that is set: a count below N tells the suite
 * that the run never reached its failing call. */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static long failing_call = -1; /* -1 until read from the environment */
static long calls_made = 0;

/* The variable is read on the first call, which may come before any
 * constructor of this library has run. Nothing here allocates. */
static long read_failing_call(void) {
  const char* text = getenv("KIV_FAIL_ALLOCATION");
  long n = 0;
  for (; text != NULL && *text >= '0' && *text <= '9'; ++text)
    n = n * 10 + (*text - '0');
  return text != NULL && *text == '\0' ? n : 0;
}

static int this_call_fails(void) {
  if (failing_call < 0) failing_call = read_failing_call();
  const long call = __atomic_add_fetch(&calls_made, 1, __ATOMIC_RELAXED);
  if (call != failing_call) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return this_call_fails() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) { return this_call_fails() ? NULL : __libc_calloc(count, size); }

void* realloc(void* block, size_t size) { return this_call_fails() ? NULL : __libc_realloc(block, size); }

__attribute__((destructor)) static void report_calls(void) {
  const char* path = getenv("KIV_ALLOCATION_REPORT");
  if (path == NULL) return;
  char digits[24];
  size_t at = sizeof digits;
  digits[--at] = '\n';
  long left = __atomic_load_n(&calls_made, __ATOMIC_RELAXED);
  do {
    digits[--at] = (char)('0' + left % 10);
    left /= 10;
  } while (left > 0);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, digits + at, sizeof digits - at) < 0) {
    /* Nothing to tell anyone: the suite reads a missing count as unknown. */
  }
  close(fd);
}
