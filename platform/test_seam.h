// Where a test build can make a system call or an allocation fail. The
// tests arm these through tests/seams/seams.h; in every other build each
// check is a constant and compiles away.
#pragma once

#include "platform.h"

#if defined(KIV_TEST_SEAMS)
#include "tests/seams/seams.h"
#define KIV_FAULT_DUE(op) ::initfile::test::fault_due(::initfile::test::PlatformOp::op)
#define KIV_ALLOCATION_FAILS() ::initfile::test::allocation_fails()
#define KIV_READ_ONLY_REFUSED() ::initfile::test::read_only_targets_refused()
#define KIV_NAMES_REPEAT() ::initfile::test::new_names_repeat()
#else
#define KIV_FAULT_DUE(op) \
  ::initfile::platform::PlatformError { 0 }
#define KIV_ALLOCATION_FAILS() false
#define KIV_READ_ONLY_REFUSED() false
#define KIV_NAMES_REPEAT() false
#endif
