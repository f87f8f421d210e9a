# shellcheck shell=bash
# Sourced by the check scripts (tests/consumers/run.sh, tests/debian/run.sh)
# with a name: a scratch directory /tmp/initfile-NAME.XXXXXX removed at the
# end, and one line per check, the first failure ending the run.
#
#   ok WHAT               says that a check passed
#   fail WHAT [TEXT]      says what failed, with TEXT, and exits with status 1
#   quietly COMMAND...    runs COMMAND, its output kept in $log and shown
#                         only when it fails
#   archive_sources FILE  this tree's sources as a tar.gz, without build
#                         trees or .git
scratch=$(mktemp -d "${TMPDIR:-/tmp}/initfile-$1.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log
sources_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

ok() { echo "ok: $*"; }
fail() {
  echo "FAILED: $1" >&2
  [[ -n ${2:-} ]] && echo "$2" >&2
  exit 1
}
quietly() { "$@" >"$log" 2>&1 || fail "$*" "$(cat "$log")"; }
archive_sources() { tar -C "$sources_root" --exclude='./build*' --exclude=./.git --exclude=./out -czf "$1" .; }
