// Where a test build can make a system call or an allocation fail. The
// backends and the library's allocator call the checks through the macros
// below; the tests arm them with the functions declared here, which
// tests/seams/seams.cpp defines. In every other build each check is a
// constant and compiles away, and nothing here is declared.
#pragma once

#include "platform.h"

#if defined(KIV_TEST_SEAMS)

namespace initfile::test {

using platform::PlatformError;
using platform::PlatformErrorKind;

// Read and Write include the reads and writes at an offset.
enum class PlatformOp {
  Read,
  Write,
  Flush,
  Replace,
  CreateNew,
  CopyInto,
  Reserve,
  SetSize,
  RenameNew,
  Remove,
  FlushDirectory,
  Count
};

// The nth call of `op` from now on fails (1 = the next call) with an error
// of `kind`, and so do the `times` - 1 calls after it; 0 turns it off.
// Both backends honour it.
void plat_fail_nth(PlatformOp op, int nth, PlatformErrorKind kind = PlatformErrorKind::Other, int times = 1);

// Makes the Win32 backend refuse to replace a read-only file, as Windows
// does and wine does not. Elsewhere a file's own permissions never stop a
// replacement, and this changes nothing.
void plat_refuse_read_only_targets(bool refuse);

// Makes each plain read (not one at an offset) give at most `bytes`
// bytes, as a pipe may; 0 restores whole reads. Both backends honour it.
void plat_limit_reads(std::uint32_t bytes);

// Makes every new name beside a target the same, as if the system's
// random bytes repeated, so that a name already taken is met.
void plat_repeat_new_names(bool repeat);

// Makes an edit wait at most `milliseconds` for another edit of its file
// before it gives up, in place of the usual bound; 0 restores that.
void plat_shorten_edit_wait(unsigned milliseconds);

// The nth library allocation from now on fails (1 = the next one), 0 turns
// the failure off. Returns how many allocations were made since the last
// call up to and including the failing one: less than the nth means the
// failure never came, so a test can tell when it has failed every
// allocation in turn.
long ini_fail_nth_allocation(long nth);

// While observing, each call of an op is noted by name, in order, from
// the last call of plat_observe_calls(true) on (which forgets the calls
// noted before) to plat_observe_calls(false), so that a test can tell what
// the backend did and when: "CreateNew Write Flush Replace".
void plat_observe_calls(bool observe);
const char* plat_observed_calls();

// The checks: the error this call of `op` is to fail with, or 0.
PlatformError fault_due(PlatformOp op);
// True when this allocation is the one chosen to fail.
bool allocation_fails();
bool read_only_targets_refused();
bool new_names_repeat();
// What a read of `size` bytes may give at most.
std::uint32_t read_limit(std::uint32_t size);
// The bound an edit waits: `usual`, unless a test has shortened it.
unsigned edit_wait(unsigned usual);

}  // namespace initfile::test

#define KIV_FAULT_DUE(op) ::initfile::test::fault_due(::initfile::test::PlatformOp::op)
#define KIV_ALLOCATION_FAILS() ::initfile::test::allocation_fails()
#define KIV_READ_ONLY_REFUSED() ::initfile::test::read_only_targets_refused()
#define KIV_NAMES_REPEAT() ::initfile::test::new_names_repeat()
#define KIV_READ_LIMIT(size) ::initfile::test::read_limit(size)
#define KIV_EDIT_WAIT(milliseconds) ::initfile::test::edit_wait(milliseconds)
#else
#define KIV_FAULT_DUE(op) \
  ::initfile::platform::PlatformError { 0 }
#define KIV_ALLOCATION_FAILS() false
#define KIV_READ_ONLY_REFUSED() false
#define KIV_NAMES_REPEAT() false
#define KIV_READ_LIMIT(size) (size)
#define KIV_EDIT_WAIT(milliseconds) (milliseconds)
#endif
