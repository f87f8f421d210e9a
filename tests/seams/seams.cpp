// The counters behind the seams, compiled into test builds only.
#include <cstring>
#include <iterator>

#include "platform/test_seam.h"

namespace initfile::test {
namespace {

// fault_due counts calls_left down on each call, and the call that reaches zero fails; while times
// stays above zero, calls_left is reset to 1 so the next call fails too. Example: nth 3, times 2
// lets calls 1 and 2 pass, fails calls 3 and 4, then passes from call 5 on.
struct ArmedFault {
  int calls_left = 0;  // before the injected failure; 0 means none armed
  PlatformErrorKind kind = PlatformErrorKind::Other;
  int times = 1;  // calls that fail from there on
};
// Unarmed, nothing is written, so threads share nothing here.
ArmedFault armed[static_cast<int>(PlatformOp::Count)];

// allocation_fails counts down from nth and fails exactly the nth allocation, after which it is
// disarmed and counts nothing more. Arming with a large nth and arming again afterwards returns
// how many allocations the run made.
long allocations_until_failure = 0;  // 0: never fail
long allocations_made = 0;           // counted only while a failure is armed
bool observing = false;
// Space-separated operation names, kept null-terminated after every note_call.
char observed[4096];
std::size_t observed_length = 0;

// Indexed by PlatformOp value; the static_assert keeps the two counts in step.
const char* const kOpNames[] = {"Read",    "Write",   "Flush",     "Replace", "CreateNew",     "CopyInto",
                                "Reserve", "SetSize", "RenameNew", "Remove",  "FlushDirectory"};
static_assert(std::size(kOpNames) == static_cast<std::size_t>(PlatformOp::Count));

void note_call(PlatformOp op) {
  const char* name = kOpNames[static_cast<int>(op)];
  const std::size_t length = std::strlen(name);
  // Room for the separating space and the terminating null: at length 4090, "Read" needs 4090+4+2
  // = 4096 and still fits, while longer names are dropped.
  if (observed_length + length + 2 > sizeof observed) return;
  if (observed_length > 0) observed[observed_length++] = ' ';
  // length + 1 copies the terminator as well.
  std::memcpy(observed + observed_length, name, length + 1);
  observed_length += length;
}

bool read_only_refused = false;
bool names_repeat = false;
std::uint32_t longest_read = 0;  // 0: reads are not cut short
unsigned shortened_edit_wait = 0;

}  // namespace

void plat_fail_nth(PlatformOp op, int nth, PlatformErrorKind kind, int times) {
  // An nth of zero or below leaves calls_left at 0, which disarms the operation.
  armed[static_cast<int>(op)] = {nth > 0 ? nth : 0, kind, times};
}

// Turning observation off keeps the list for plat_observed_calls; turning it on clears the list.
void plat_observe_calls(bool observe) {
  observing = observe;
  if (!observe) return;
  observed_length = 0;
  observed[0] = '\0';
}

const char* plat_observed_calls() { return observed; }

PlatformError fault_due(PlatformOp op) {
  if (observing) note_call(op);
  ArmedFault& fault = armed[static_cast<int>(op)];
  // An unarmed operation returns before anything is written.
  if (fault.calls_left == 0 || --fault.calls_left != 0) return 0;
  if (--fault.times > 0) fault.calls_left = 1;
  return platform::plat_error_of_kind(fault.kind);
}

void plat_refuse_read_only_targets(bool refuse) { read_only_refused = refuse; }

bool read_only_targets_refused() { return read_only_refused; }

void plat_repeat_new_names(bool repeat) { names_repeat = repeat; }

bool new_names_repeat() { return names_repeat; }

void plat_limit_reads(std::uint32_t bytes) { longest_read = bytes; }

std::uint32_t read_limit(std::uint32_t size) {
  // With a limit of 100, a size of 250 gives 100 and a size of 50 stays 50.
  return longest_read != 0 && size > longest_read ? longest_read : size;
}

void plat_shorten_edit_wait(unsigned milliseconds) { shortened_edit_wait = milliseconds; }

unsigned edit_wait(unsigned usual) { return shortened_edit_wait != 0 ? shortened_edit_wait : usual; }

long ini_fail_nth_allocation(long nth) {
  const long made = allocations_made;
  allocations_made = 0;
  allocations_until_failure = nth > 0 ? nth : 0;
  return made;
}

bool allocation_fails() {
  if (allocations_until_failure == 0) return false;
  ++allocations_made;
  return --allocations_until_failure == 0;
}

}  // namespace initfile::test
