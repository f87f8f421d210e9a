#!/usr/bin/env bash
# The fault-injection suite: the real Linux Install program and the
# init-file library, made to fail part-way in every way we can bring about,
# must never lose a file. After every run each file holds exactly its old or
# its new complete content, nothing stray is left beside it, and a run that
# reports success has placed everything it was asked to.
#
#   tests/fault/run.sh INSTALL INI_SET FAILING_MALLOC_SO SCRATCH_DIR
#
# INSTALL is the plain Install program, INI_SET the driver built from
# tests/fault/ini_set.cpp, FAILING_MALLOC_SO the allocator shim built from
# tests/fault/failing_malloc.c, all three from a build without sanitizers
# (a sanitizer makes file system calls and allocations of its own). The
# suite works in a new directory under SCRATCH_DIR and removes it when done.
# KIV_FAULT_PARTS picks parts, for example KIV_FAULT_PARTS="library kill".
#
# The parts:
#   durability  clean runs of the installer and of the library (a store,
#               an update, both again in place) traced: each file flushed
#               after its last write and before its rename, each directory
#               after a rename into it; and the installer's question
#               written out before its answer is read
#   installer   every file system call of a clean run over an earlier
#               installation, each occurrence in turn failing with EIO and
#               with ENOSPC (strace -e inject), for each row of `scenarios`
#   ordinary_user  the same as uid 65534 with launchers and boot files of
#               mode 0555, as an ordinary user unpacks them (needs root to
#               change users; says SKIPPED elsewhere); and a root that user
#               may not write, and a sparse 8 GB release record under a
#               small memory limit
#   library     the same for ini_set storing an edit of a file of ~300 KB,
#               and for the same edit made by ini_update_file
#   in_place    the same for both as an ordinary user (uid 65534 when run
#               as root), in a read-only directory holding a writable file,
#               where the library rewrites the file where it stands
#   allocation  each allocation of an upgrade run failing in turn
#   kill        an upgrade with large launchers ended by SIGTERM, SIGINT
#               and SIGKILL at moments spread over its run, one run after
#               the other; then a clean run must leave bin holding exactly
#               the files it places, all new
#   command     the initfile command beside INI_SET setting an entry of a
#               30 MB file, ended by SIGTERM, SIGINT, SIGHUP and SIGKILL at
#               moments spread over its run, then a clean run; the same in
#               place as an ordinary user with SIGTERM; writers at once,
#               and (as root) writers of both kinds of edit at once
#   pid_namespace  killed runs at the same moment, each in a new PID
#               namespace where the process id repeats, then a clean run
#               (needs unshare -p; says SKIPPED where it fails)
#   full_disk   an upgrade that does not fit on a small tmpfs (needs root;
#               says SKIPPED where it cannot mount one)
#   wine_interrupt  the Windows program (KIV_FAULT_WINE_INSTALL, run under
#               wine) sent SIGINT, which wine turns into Ctrl+C, while it
#               copies large launchers; the initfile.exe beside it the same
#               while it writes a 30 MB file, and at writes of its rewrite
#               in place (needs root, for an immutable directory); not
#               among the default parts
# Each part prints a summary line and lists its failures under it, grouped
# by what went wrong. The exit status is 1 when anything failed.
set -euo pipefail
shopt -s globstar dotglob nullglob

if (($# != 4)); then
  echo "usage: $0 INSTALL INI_SET FAILING_MALLOC_SO SCRATCH_DIR" >&2
  exit 2
fi
for tool in strace timeout sha256sum; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2 && exit 2; }
done
mkdir -p "$4"
work=$(mktemp -d "$(realpath "$4")/kiv-fault.XXXXXX")
mounted=
cleanup() {
  if [[ -n $mounted ]]; then umount "$mounted" || true; fi
  chattr -i "$work/wine-command" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The suite runs copies of the programs taken now: a rebuild of the build
# tree while it runs cannot change what a run executes, or what a clean
# run found.
mkdir "$work/programs"
take_copy() {
  cp -- "$1" "$work/programs/"
  chmod a+rx "$work/programs" "$work/programs/${1##*/}"
  echo "$work/programs/${1##*/}"
}
install=$(take_copy "$1")
ini_set=$(take_copy "$2")
shim=$(take_copy "$3")
if [[ -x $(dirname "$2")/initfile ]]; then take_copy "$(dirname "$2")/initfile" >/dev/null; fi

run_limit=10 # seconds; a run still going then counts as hung
kill_count=30  # for each signal
namespace_kills=16

# ---- Distributions and files ----------------------------------------------------

launchers=(kiv.exe wkiv.exe kivc.exe dorvix.exe lunzo.exe pelmo.exe brallo.exe)
dist_files=("${launchers[@]/#/kivrt-5.8/bin/}" releases/R1/start_nimra.boot releases/R1/start_velka.boot)
# Sizes of the files above (head -c units), per distribution. Each file's
# content is its distribution's name and its own path, repeated.
declare -A distributions=(
  [v1]="12K 30K 5K 64K 1K 20K 9K 3K 7K"
  # Longer and shorter than v1 in turn; kivc.exe keeps its length.
  [v2]="20K 10K 5K 90K 300 21K 2K 5K 1K"
  # Copies long enough for a kill to land in the middle of one, yet quick
  # to check: sha256sum reads some 250 MB/s.
  [large-v1]="4M 10M 6M 5M 8M 5M 7M 3K 7K"
  [large-v2]="9M 5M 6M 8M 4M 10M 6M 5K 1K"
  # Fits on a 4 MiB disk, and still does with full-v2 unpacked over it;
  # installing full-v2 then needs about 4.5 MiB.
  # Launchers large enough for a copy under wine to take a while.
  [huge-v2]="40M 40M 40M 40M 40M 40M 40M 5K 1K"
  [full-v1]="100K 90K 110K 100K 95K 105K 100K 2K 2K"
  [full-v2]="300K 310K 290K 300K 305K 295K 300K 3K 3K"
)
full_disk_size=4m

# Each row: a name, the distribution of the earlier installation, the one
# unpacked over it before the run (- for none), and where the earlier
# installation was made: here, or elsewhere and then moved here. A moved
# installation's kiv.ini files name its former root, so the run rewrites
# them (kiv.ini holds nothing but the root and VSN, and a new VSN would
# name a new runtime directory rather than upgrade this one).
scenarios=(
  "rerun   v1 -  here"
  "upgrade v1 v2 elsewhere"
)

# ini_set's edit of the library's file: section|key|value. The library
# treats every failure alike, so one error stands for all.
library_edit="section-075|key-25|a longer value than before; with a \\ to escape"
library_errors="EIO"

# Who runs the installer: root, or (part ordinary_user) uid 65534, who owns
# the distributions then and unpacks launchers and boot files read-only.
runner=()
ordinary_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# unpack DIR DISTRIBUTION: the distribution's files in DIR, over whatever
# lies there.
unpack() {
  local dir=$1 name=$2 i
  local -a sizes
  read -ra sizes <<<"${distributions[$name]}"
  mkdir -p "$dir/kivrt-5.8/bin" "$dir/releases/R1"
  printf '[Install]\nVSN=5.8\nSYSTEM_VSN=R1\n' >"$dir/Install.ini"
  for i in "${!dist_files[@]}"; do
    head -c "${sizes[i]}" < <(yes "$name ${dist_files[i]}") >"$dir/${dist_files[i]}"
  done
  if ((${#runner[@]})); then
    chmod 555 "$dir"/kivrt-5.8/bin/*.exe "$dir"/releases/R1/*.boot
    chown -R 65534:65534 "$dir"
  else
    chmod 755 "$dir"/kivrt-5.8/bin/*.exe
  fi
}

# set_up_installation ROOT EARLIER UPGRADE WHERE: at ROOT the state a run
# starts from, as described for `scenarios`.
set_up_installation() {
  local root=$1 earlier=$2 upgrade=$3 where=$4
  local home=$root
  if [[ $where == elsewhere ]]; then home=$work/an-earlier-home-of-this-installation; fi
  rm -rf "$root" "$home"
  unpack "$home" "$earlier"
  "${runner[@]}" "$install" -s "$home" || { echo "FAILED: installing $earlier" >&2 && exit 1; }
  if [[ $home != "$root" ]]; then mv "$home" "$root"; fi
  if [[ $upgrade != - ]]; then unpack "$root" "$upgrade"; fi
}

# set_up_upgrade EARLIER LATER: in $work/root, LATER unpacked over an
# installation of EARLIER made elsewhere, as the state every run starts
# from.
set_up_upgrade() {
  watched=$work/root
  pristine=$work/root.before
  set_up_installation "$watched" "$1" "$2" elsewhere
  record_before
}

# write_settings FILE: an init file of about 300 KB (some 300 reads), with
# comments and escapes.
write_settings() {
  local s k
  {
    echo "; settings of the fault suite"
    for ((s = 1; s <= 150; s++)); do
      printf '[section-%03d]\n' "$s"
      for ((k = 1; k <= 30; k++)); do
        printf 'key-%02d = value %d.%d in C:\\\\dir\\\\file\\; not a comment ; a comment\n' "$k" "$s" "$k"
      done
    done
  } >"$1"
}

# ---- The state before a run, the state after a clean one ------------------------

watched=  # the directory runs change
pristine= # a copy of it as every run finds it
declare -A old new

# snapshot DIR: a line per entry under DIR, hidden ones included: a file's
# sha256, or "type-TYPE" for anything else, then its path relative to DIR.
snapshot() {
  local path entry
  local -a files=()
  for path in "$1"/**; do
    entry=${path#"$1"/}
    [[ -n $entry ]] || continue # DIR/** starts with DIR itself
    if [[ -L $path ]]; then
      echo "type-link $entry"
    elif [[ -d $path ]]; then
      echo "type-directory $entry"
    elif [[ -f $path ]]; then
      files+=("$entry")
    else
      echo "type-other $entry"
    fi
  done
  ((${#files[@]})) || return 0
  # In two halves at once: the kill part's files are large.
  (cd "$1" && printf '%s\0' "${files[@]}" | xargs -0 -n $(((${#files[@]} + 1) / 2)) -P 2 sha256sum --)
}

# load NAME FILE: the snapshot in FILE as the associative array NAME,
# path -> checksum.
# shellcheck disable=SC2034 # `into` is the caller's array
load() {
  local -n into=$1
  local sum path
  into=()
  while read -r sum path; do into["$path"]=$sum; done <"$2"
}

# The watched directory as it stands becomes the state every run starts from.
record_before() {
  rm -rf "$pristine"
  cp -a "$watched" "$pristine"
  snapshot "$watched" >"$work/old.sums"
  load old "$work/old.sums"
}

restore() {
  chmod -R u+w "$watched" 2>/dev/null || true # a read-only directory in it
  rm -rf "$watched"
  cp -a "$pristine" "$watched"
}

# list_calls TRACE: "name count start-up" for each system call in an strace
# log, start-up being how many of them came before the first call that
# names the watched directory (the dynamic loader's and the C runtime's).
list_calls() {
  local -A counts=() start_up=()
  local line name started=
  while IFS= read -r line; do
    [[ $line =~ ^([0-9]+\ +)?([a-z0-9_]+)\( ]] || continue
    name=${BASH_REMATCH[2]}
    # The program's own command line names it too.
    if [[ $name != execve && $line == *"\"$watched"[/\"]* ]]; then started=1; fi
    ((counts[$name] += 1))
    if [[ -z $started ]]; then ((start_up[$name] += 1)); fi
  done <"$1"
  for name in "${!counts[@]}"; do echo "$name ${counts[$name]} ${start_up[$name]-0}"; done | LC_ALL=C sort
}

# trace_clean_run COMMAND...: one traced run from the state before, which
# must succeed silently; its result becomes the new state and the system
# calls it made go to $work/calls.
trace_clean_run() {
  restore
  local status=0
  strace -f -o "$work/trace" -e trace=%file,%desc "$@" >/dev/null 2>"$work/err" || status=$?
  if ((status != 0)) || [[ -s $work/err ]]; then
    echo "FAILED: a clean run of $* ended with status $status:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  snapshot "$watched" >"$work/new.sums"
  load new "$work/new.sums"
  list_calls "$work/trace" >"$work/calls"
}

# ---- Judging a run ---------------------------------------------------------------

# warned_targets ERRORS: the targets, relative to the watched directory, of
# the copies that failed with "Continuing installation anyway...", which
# may come after an indented line giving the reason.
warned_targets() {
  local line target=
  while IFS= read -r line; do
    if [[ $line =~ ^Could\ not\ copy\ file\ .*\ to\ (.*)$ ]]; then
      target=${BASH_REMATCH[1]}
    elif [[ $line == "  "* ]]; then
      continue
    elif [[ $line == "Continuing installation anyway..." && -n $target ]]; then
      echo "${target#"$watched"/}"
      target=
    else
      target=
    fi
  done <"$1"
}

problems=()     # what check_outcome found wrong with the last run
declare -i leftovers start_up_deaths outlived status_differed

# check_outcome STATUS ERRORS MODE: judges the watched directory after a run
# that ended with STATUS and wrote ERRORS on stderr. MODE is
#   injected    a status other than 0 or 1 (the loader failing, strace
#               failing to start it) is fine when nothing changed
#   start-up    the same, and a death by signal too: the call failed in the
#               dynamic loader or the C runtime, before the program's work
#               (the loader dies of SIGSEGV when its first mmap fails)
#   allocation  the status must be 0 or 1
#   killed      killed with SIGKILL: files it left in bin or kivrt-5.8/bin
#               are counted, not failures
#   signalled   ended by SIGTERM or SIGINT: it removes what it was writing
#   ctrl-c      the Windows program ended by Ctrl+C: it removes what it was
#               writing and ends with STATUS_CONTROL_C_EXIT, whose low byte
#               (58) wine's process gives
check_outcome() {
  local status=$1 errors=$2 mode=$3 path
  local -A after warned=()
  local -i changed=0
  problems=()
  snapshot "$watched" >"$work/after.sums"
  load after "$work/after.sums"

  for path in "${!after[@]}"; do
    [[ ${after[$path]} == "${old[$path]-}" ]] && continue
    changed=1
    if [[ -z ${old[$path]+set} && -z ${new[$path]+set} ]]; then
      if [[ $mode == killed && ($path == bin/* || $path == kivrt-5.8/bin/*) ]]; then
        leftovers+=1
      else
        problems+=("unexpected file $path")
      fi
    elif [[ ${after[$path]} != "${new[$path]-}" ]]; then
      problems+=("$path is neither old nor new (status $status)")
    fi
  done
  for path in "${!old[@]}"; do
    if [[ -z ${after[$path]+set} ]]; then
      changed=1
      problems+=("$path is gone")
    fi
  done

  if ((status == 124)); then
    problems+=("hung: still running after ${run_limit}s")
  elif [[ $mode == killed ]] && ((status == 128 + 9)); then
    :
  elif [[ $mode == signalled ]] && ((status == 128 + 15 || status == 128 + 2)); then
    :
  elif [[ $mode == ctrl-c ]] && ((status == 0xC000013A % 256)); then
    :
  elif [[ $mode == start-up ]] && ((status > 128 && !changed)); then
    start_up_deaths+=1
  elif ((status > 128)); then
    problems+=("died of signal $((status - 128))")
  elif ((status > 1)) && [[ $mode == allocation ]]; then
    problems+=("status $status")
  elif ((status > 1 && changed)); then
    problems+=("status $status, yet files changed")
  fi

  # Success means everything is new, but for the launchers that could not
  # be placed and said so. trevik.exe is copied from bin/brallo.exe and so
  # may hold what that file kept when it could not be placed.
  if ((status == 0)); then
    while IFS= read -r path; do
      if [[ $path == bin/*.exe ]]; then warned[$path]=1; fi
    done < <(warned_targets "$errors")
    for path in "${!new[@]}"; do
      [[ ${after[$path]-} == "${new[$path]}" || -n ${warned[$path]-} ]] && continue
      [[ ${after[$path]-} == "${old[$path]-}" || -z ${after[$path]+set} ]] || continue # reported above
      if [[ $path == bin/trevik.exe && -n ${warned[bin/brallo.exe]-} &&
        ${after[$path]-} == "${after[bin/brallo.exe]-}" ]]; then continue; fi
      problems+=("status 0, yet $path is not new")
    done
  fi
}

# check_all_placed: bin in the watched directory holds exactly the files a
# silent run places, each a copy of its source: nothing old, nothing else.
check_all_placed() {
  local name
  local -a names=()
  local -A now
  snapshot "$watched" >"$work/now.sums"
  load now "$work/now.sums"
  for name in "${launchers[@]}"; do
    [[ ${now[bin/$name]-} == "${now[kivrt-5.8/bin/$name]}" ]] || problems+=("bin/$name is not new")
  done
  for name in start_nimra.boot start_velka.boot; do
    [[ ${now[bin/$name]-} == "${now[releases/R1/$name]}" ]] || problems+=("bin/$name is not new")
  done
  [[ ${now[bin/trevik.exe]-} == "${now[bin/brallo.exe]-}" ]] || problems+=("bin/trevik.exe is not new")
  [[ ${now[bin/start.boot]-} == "${now[bin/start_nimra.boot]-}" ]] || problems+=("bin/start.boot is not new")
  [[ ${now[bin/kiv.ini]-} == "${now[kivrt-5.8/bin/kiv.ini]-x}" ]] || problems+=("bin/kiv.ini is not new")
  names=("$watched"/bin/*)
  ((${#names[@]} == 12)) || problems+=("bin holds ${#names[@]} files: ${names[*]##*/}")
  names=("$watched"/kivrt-5.8/bin/*)
  ((${#names[@]} == ${#launchers[@]} + 1)) || problems+=("kivrt-5.8/bin holds ${names[*]##*/}")
}

# ---- Counting and reporting ------------------------------------------------------

declare -i runs failed_runs failures_total=0
declare -A failed_at # "group|problem" -> where in the group it happened
part_started=0

start_part() {
  runs=0
  failed_runs=0
  leftovers=0
  start_up_deaths=0
  outlived=0
  status_differed=0
  failed_at=()
  part_started=$SECONDS
}

# note GROUP OCCURRENCE: counts the last run and files its problems.
note() {
  local problem
  runs+=1
  ((${#problems[@]})) || return 0
  failed_runs+=1
  for problem in "${problems[@]}"; do failed_at["$1|$problem"]+=" $2"; done
}

# ranges "1 2 3 7": "#1-3 #7", the first eight ranges only.
ranges() {
  local -a items
  read -ra items <<<"$1"
  local text='' first=${items[0]} last=${items[0]} item
  local -i shown=0
  for item in "${items[@]:1}" ""; do
    if [[ $item =~ ^[0-9]+$ && $last =~ ^[0-9]+$ ]] && ((item == last + 1)); then
      last=$item
      continue
    fi
    if ((shown++ < 8)); then
      text+=" #$first"
      if [[ $last != "$first" ]]; then text+="-$last"; fi
    fi
    first=$item
    last=$item
  done
  if ((shown > 8)); then text+=" and more, ${#items[@]} in all"; fi
  echo "${text# }"
}

# end_part LABEL [DETAIL]: the part's summary line, then its failures.
end_part() {
  local key
  local detail=${2-}
  if ((outlived)); then detail+="${detail:+, }$outlived left a process running, killed before the check"; fi
  if ((status_differed)); then detail+="${detail:+, }$status_differed where strace's status was not the program's"; fi
  echo "$1: $runs runs${detail:+, $detail}, $failed_runs failures ($((SECONDS - part_started)) s)"
  while IFS= read -r key; do
    [[ -n $key ]] || continue
    echo "  FAILED ${key%%|*} $(ranges "${failed_at[$key]}"): ${key#*|}"
  done < <(printf '%s\n' "${!failed_at[@]}" | LC_ALL=C sort)
  failures_total+=failed_runs
}

# ---- The parts -------------------------------------------------------------------

# limited_run COMMAND...: COMMAND with its standard output discarded and
# its standard error in $work/err, ended after run_limit seconds (status
# 124); its status goes to `status`. The run is over only when all of it
# is: timeout leads a process group of its own, and whatever of that group
# is still alive when timeout returns (a process strace let go, one that
# held the signal off) is killed and waited for, so that no check and no
# restore ever meets a process of an earlier run. `outlived` counts those.
limited_run() {
  local group waited
  env --default-signal=INT timeout -k 5 "$run_limit" "$@" >/dev/null 2>"$work/err" &
  group=$!
  status=0
  # The braces keep bash from reporting a death by signal itself.
  { wait "$group"; } 2>/dev/null || status=$?
  alive_in_group "$group" || return 0
  outlived+=1
  kill -KILL -- "-$group" 2>/dev/null || true
  for ((waited = 0; waited < 1000; waited++)); do
    alive_in_group "$group" || return 0
    sleep 0.01
  done
  echo "FAILED: a process of group $group outlived its run and survived SIGKILL" >&2
  exit 1
}

# alive_in_group GROUP: true while process group GROUP has a member that is
# not a zombie (one holds no file open, and nothing here reaps it). The
# builtin answers the common case, an empty group, without a process.
alive_in_group() { kill -0 -- "-$1" 2>/dev/null && pgrep -g "$1" -r D,R,S,T,t,W >/dev/null; }

# traced_end TRACE: how the program traced in TRACE (strace -f -o) ended,
# in `ended` as a status: its exit status, or 128 + the signal that ended
# it; empty when the trace does not say.
traced_end() {
  local -a lines
  local i first
  ended=
  mapfile -t lines <"$1"
  ((${#lines[@]})) || return 0
  first=${lines[0]%% *}
  # Its end comes late in the trace: the search starts at the last line.
  for ((i = ${#lines[@]} - 1; i >= 0; i--)); do
    if [[ ${lines[i]} =~ ^$first\ +\+\+\+\ exited\ with\ ([0-9]+) ]]; then
      ended=${BASH_REMATCH[1]}
      return 0
    elif [[ ${lines[i]} =~ ^$first\ +\+\+\+\ killed\ by\ SIG([A-Z0-9]+) ]]; then
      ended=$((128 + $(kill -l "${BASH_REMATCH[1]}")))
      return 0
    fi
  done
}

# inject_every_call LABEL ERRORS COMMAND...: for each system call the clean
# run made, each of its occurrences and each of ERRORS, one run of COMMAND
# with that one call failing. The status judged is the program's own end
# as strace saw it, not strace's status.
inject_every_call() {
  local label=$1 error call count start_up nth mode status ended traced
  local -a errors
  local -i calls=0
  read -ra errors <<<"$2"
  shift 2
  start_part
  while read -r call count start_up; do
    calls+=count
    for ((nth = 1; nth <= count; nth++)); do
      mode=injected
      if ((nth <= start_up)); then mode=start-up; fi
      for error in "${errors[@]}"; do
        restore
        : >"$work/injected"
        limited_run strace -f --seccomp-bpf -o "$work/injected" -e trace="$call" \
          -e inject="$call:error=$error:when=$nth" "$@"
        traced_end "$work/injected"
        traced=$status
        if ((status != 124)) && [[ -n $ended && $ended != "$status" ]]; then
          status_differed+=1
          status=${ended:-$status}
        fi
        check_outcome "$status" "$work/err" "$mode"
        if ((traced != 124)) && [[ -z $ended ]]; then
          problems+=("strace ended with status $traced, and its trace does not hold the program's end")
        fi
        note "$call $error" "$nth"
      done
    done
  done <"$work/calls"
  local detail
  detail="$calls calls of $(wc -l <"$work/calls") kinds"
  if ((start_up_deaths)); then detail+=", $start_up_deaths died of a signal in the start-up, changing nothing"; fi
  end_part "$label" "$detail"
}

# part_installer [LABEL]: the injected runs for each row of `scenarios`,
# the installer started through `runner`.
part_installer() {
  local row name earlier upgrade where
  watched=$work/root
  pristine=$work/root.before
  for row in "${scenarios[@]}"; do
    read -r name earlier upgrade where <<<"$row"
    set_up_installation "$watched" "$earlier" "$upgrade" "$where"
    record_before
    trace_clean_run "${runner[@]}" "$install" -s "$watched"
    problems=()
    check_all_placed
    if ((${#problems[@]})); then
      printf 'FAILED: a clean run of %s: %s\n' "$name" "${problems[*]}" >&2
      exit 1
    fi
    inject_every_call "${1:-installer} $name" "EIO ENOSPC" "${runner[@]}" "$install" -s "$watched"
  done
}

# The same as an ordinary user, for whom the read-only launchers and boot
# files an earlier run placed must be no obstacle. Then two runs that must
# fail at once: a root that user may not write, and a sparse release record
# of 8 GB with 64 MiB of address space.
part_ordinary_user() {
  local status=0 started elapsed
  if ! "${ordinary_user[@]}" true 2>"$work/err"; then
    echo "ordinary user: SKIPPED (cannot change users here: $(head -n 1 "$work/err"))"
    return 0
  fi
  chmod 711 "$work"
  runner=("${ordinary_user[@]}")
  part_installer "installer as uid 65534, 0555 files,"
  start_part
  watched=$work/locked
  rm -rf "$watched"
  unpack "$watched" v1
  chown root: "$watched"
  "${runner[@]}" "$install" -s "$watched" >/dev/null 2>"$work/err" || status=$?
  problems=()
  if ((status != 1)) || ! grep -q "^Could not create directory $watched/bin\$" "$work/err"; then
    problems+=("status $status: $(head -n 1 "$work/err")")
  fi
  note "root not writable" 1
  runner=()
  truncate -s 8G "$watched/Install.ini"
  status=0
  started=${EPOCHREALTIME/./}
  (ulimit -v 65536 && exec "$install" -s "$watched") >/dev/null 2>"$work/err" || status=$?
  elapsed=$(((${EPOCHREALTIME/./} - started) / 1000))
  problems=()
  if ((status != 1 || elapsed > 1000)) || ! grep -q "larger than 1 MiB" "$work/err"; then
    problems+=("status $status after $elapsed ms: $(head -n 1 "$work/err")")
  fi
  note "8 GB release record" 1
  rm -rf "$watched"
  end_part "ordinary user, refused runs" "the 8 GB record refused in $elapsed ms"
}

part_library() {
  local section key value
  watched=$work/library
  pristine=$work/library.before
  mkdir -p "$watched"
  write_settings "$watched/settings.ini"
  record_before
  IFS='|' read -r section key value <<<"$library_edit"
  trace_clean_run "$ini_set" "$watched/settings.ini" "$section" "$key" "$value"
  inject_every_call "library" "$library_errors" "$ini_set" "$watched/settings.ini" "$section" "$key" "$value"
  trace_clean_run "$ini_set" --update "$watched/settings.ini" "$section" "$key" "$value"
  inject_every_call "library (update)" "$library_errors" \
    "$ini_set" --update "$watched/settings.ini" "$section" "$key" "$value"
}

# set_up_in_place: settings.ini, writable, in a directory that refuses new
# files, watched from here on; as root, the caller's as_user runs commands
# as an ordinary user, since root may create files there all the same.
set_up_in_place() {
  watched=$work/in-place
  pristine=$work/in-place.before
  if ((EUID == 0)); then
    as_user=("${ordinary_user[@]}")
    chmod 755 "$work"
  fi
  mkdir -p "$watched"
  write_settings "$watched/settings.ini"
  chmod 666 "$watched/settings.ini"
  chmod 555 "$watched"
  record_before
}

# Where the directory refuses new files the library rewrites the file where
# it stands, reserving the space first and writing the old text back after
# a failure: every call of the store and of the update fails in turn, with
# EIO and with ENOSPC, as an ordinary user.
part_in_place() {
  local section key value mode
  local -a as_user=() command
  set_up_in_place
  IFS='|' read -r section key value <<<"$library_edit"
  for mode in store update; do
    command=("${as_user[@]}" "$ini_set")
    if [[ $mode == update ]]; then command+=(--update); fi
    command+=("$watched/settings.ini" "$section" "$key" "$value")
    trace_clean_run "${command[@]}"
    if ! grep -q '^fallocate ' "$work/calls" || ! grep -q '^ftruncate ' "$work/calls"; then
      echo "FAILED: the $mode did not rewrite the file in place" >&2
      exit 1
    fi
    inject_every_call "in place ($mode, uid $(${as_user[*]:-} id -u))" "EIO ENOSPC" "${command[@]}"
  done
}

# ---- Durability: what reaches the disk, seen in the system calls -------------------

durability_calls=write,pwrite64,writev,pwritev,copy_file_range,sendfile,ftruncate,fallocate,fsync,fdatasync
durability_calls+=,rename,renameat,renameat2

# check_flushes TRACE UNFLUSHED: the problems in TRACE, taken with
# strace -f -y -e trace=$durability_calls (-y names the file behind each
# descriptor), one per line. Every file under the watched directory that
# was written is flushed (fsync, fdatasync) after its last write, before it
# is renamed and before the run ends; every directory a file was renamed
# into is flushed after that rename. Files renamed to names matching the
# pattern UNFLUSHED may go unflushed: the directory's flush after their
# rename still counts. The last line says what was checked.
check_flushes() {
  awk -v watched="$watched/" -v unflushed="${2:-^$}" '
    function shown(path) { return substr(path, 1, length(watched)) == watched ? substr(path, length(watched) + 1) : path }
    function under(path) { return index(path, watched) == 1 || path "/" == watched }
    function parent(path) { sub(/\/[^\/]*$/, "", path); return path }
    # The nth file named by a descriptor (3</path>) in the line.
    function named(n,   rest, i) {
      rest = $0
      for (i = 1; match(rest, /[0-9]+<\/[^>]*>/); i++) {
        if (i == n) return substr(rest, RSTART + index(substr(rest, RSTART), "<"), RLENGTH - index(substr(rest, RSTART), "<") - 1)
        rest = substr(rest, RSTART + RLENGTH)
      }
      return ""
    }
    # The nth quoted path in the line.
    function quoted(n,   rest, i) {
      rest = $0
      for (i = 1; match(rest, /"[^"]*"/); i++) {
        if (i == n) return substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
      }
      return ""
    }
    !/ = [0-9]+$/ { next }
    {
      call = $2; sub(/\(.*/, "", call)
      if (call ~ /^(write|pwrite64|writev|pwritev|ftruncate|fallocate)$/) written = named(1)
      else if (call == "copy_file_range") written = named(2)
      else if (call == "sendfile") written = named(1)
      else written = ""
      if (written != "" && under(written)) { dirty[written] = 1; writes++ }
      if (call ~ /^f(data)?sync$/) {
        path = named(1)
        if (path in dirty) { delete dirty[path]; flushes++ }
        if (path in pending) { delete pending[path]; directory_flushes++ }
      }
      if (call ~ /^rename/) {
        from = quoted(1); to = quoted(2)
        if (!under(to)) next
        renames++
        if ((from in dirty) && to !~ unflushed) print "FAILED " shown(to) " renamed into place before its data was flushed"
        delete dirty[from]
        pending[parent(to)] = to
      }
    }
    END {
      for (path in dirty) if (path !~ unflushed) print "FAILED " shown(path) " written, never flushed after its last write"
      for (path in pending) print "FAILED directory " shown(path "/") " not flushed after " shown(pending[path]) " was renamed into it"
      printf "%d writes, %d files flushed, %d renames, %d directory flushes\n", writes, flushes, renames, directory_flushes
    }
  ' "$1"
}

# trace_durability LABEL UNFLUSHED COMMAND...: one clean run of COMMAND from
# the state before, traced, judged by check_flushes.
trace_durability() {
  local label=$1 unflushed=$2 status=0 line
  shift 2
  restore
  strace -f -y -o "$work/trace" -e trace="$durability_calls" "$@" >/dev/null 2>"$work/err" || status=$?
  problems=()
  if ((status != 0)); then problems+=("status $status: $(head -n 1 "$work/err")"); fi
  while IFS= read -r line; do
    if [[ $line == "FAILED "* ]]; then problems+=("${line#FAILED }"); else checked+=("$label: $line"); fi
  done < <(check_flushes "$work/trace" "$unflushed")
  note "$label" 1
}

# trace_question: a run that asks, answered through a pipe as a script or
# another program answers: the question is written out before the answer
# is read, else a program that waits for the question waits for ever.
trace_question() {
  local status=0 first
  restore
  echo n | strace -o "$work/trace" -e trace=read,write "$install" "$watched" >/dev/null 2>"$work/err" || status=$?
  first=$(awk '/^read\(0,/ { print "read"; exit } /^write\(1, "Do you want/ { print "write"; exit }' "$work/trace")
  problems=()
  if ((status != 0)); then problems+=("status $status: $(head -n 1 "$work/err")"); fi
  if [[ $first != write ]]; then problems+=("the answer was read before the question was written out"); fi
  checked+=("installer question: of its write and the answer's read, the ${first:-neither} came first")
  note "installer question" 1
}

# The installer flushes each copy through its own new file before its
# rename, kiv.ini, and the directories after the renames into them, and
# its question before it reads the answer. The library flushes every file
# it writes, through a new file or in place.
part_durability() {
  local section key value
  local -a checked=() as_user=()
  start_part
  set_up_upgrade v1 v2
  trace_durability "installer upgrade" "" "$install" -s "$watched"
  trace_question
  watched=$work/library
  pristine=$work/library.before
  mkdir -p "$watched"
  write_settings "$watched/settings.ini"
  record_before
  IFS='|' read -r section key value <<<"$library_edit"
  trace_durability "library store" "" "$ini_set" "$watched/settings.ini" "$section" "$key" "$value"
  trace_durability "library update" "" "$ini_set" --update "$watched/settings.ini" "$section" "$key" "$value"
  # In place, where the directory refuses new files.
  set_up_in_place
  trace_durability "library store in place" "" "${as_user[@]}" "$ini_set" "$watched/settings.ini" "$section" \
    "$key" "$value"
  trace_durability "library update in place" "" "${as_user[@]}" "$ini_set" --update "$watched/settings.ini" \
    "$section" "$key" "$value"
  end_part "durability" "clean runs traced"
  printf '  %s\n' "${checked[@]}"
}

# install_failing_allocation N: an upgrade run whose Nth allocation fails;
# the number of allocations it made goes to $work/allocations.
install_failing_allocation() {
  rm -f "$work/allocations"
  limited_run env LD_PRELOAD="$shim" KIV_FAIL_ALLOCATION="$1" KIV_ALLOCATION_REPORT="$work/allocations" \
    "$install" -s "$watched"
  return "$status"
}

part_allocation() {
  local status made nth limit
  set_up_upgrade v1 v2
  trace_clean_run "$install" -s "$watched"
  restore
  if ! install_failing_allocation 0 || ! made=$(cat "$work/allocations" 2>/dev/null) || ((made == 0)); then
    echo "FAILED: no allocations counted: is $shim an allocator shim?" >&2
    exit 1
  fi
  limit=$((made * 4 + 100)) # a run that never reports its count cannot loop forever
  start_part
  for ((nth = 1; ; nth++)); do
    restore
    status=0
    install_failing_allocation "$nth" || status=$?
    check_outcome "$status" "$work/err" allocation
    made=$(cat "$work/allocations" 2>/dev/null || echo unknown)
    if [[ $made == unknown ]] && ((nth >= limit)); then problems+=("no end: $nth allocations and counting"); fi
    note allocation "$nth"
    if [[ $made != unknown ]] && ((made < nth)); then break; fi
    if ((nth >= limit)); then break; fi
  done
  end_part "allocation (upgrade)" "each of the run's $((nth - 1)) allocations failing in turn"
}

# install_signalled_after SIGNAL MICROSECONDS [COMMAND...]: an installer
# run (COMMAND, by default the installer itself) started in the background
# and sent SIGNAL that long after (when still running); its status goes to
# `status`.
install_signalled_after() {
  local signal=$1 moment=$2
  shift 2
  (($#)) || set -- "$install"
  signalled_after "$signal" "$moment" "$@" -s "$watched"
}

# signalled_after SIGNAL MICROSECONDS COMMAND...: the same for any COMMAND.
# SIGINT is let through, which a shell ignores for background commands.
# The wait is a read that times out on a pipe nobody writes, which, unlike
# sleep, starts no process.
signalled_after() {
  local signal=$1 moment=$2 pid never children child waited state
  shift 2
  mkfifo "$work/never"
  exec {never}<>"$work/never"
  env --default-signal=INT "$@" >/dev/null 2>"$work/err" &
  pid=$!
  read -rt "$(printf '%d.%06d' $((moment / 1000000)) $((moment % 1000000)))" -u "$never" || true
  children=$(pgrep -P "$pid" || true)
  kill -"$signal" "$pid" 2>/dev/null || true
  status=0
  { wait "$pid"; } 2>/dev/null || status=$?
  # A process COMMAND started (unshare's) ends only after it: gone, or a
  # zombie waiting to be reaped, which holds nothing any more.
  for child in $children; do
    for ((waited = 0; waited < 500; waited++)); do
      state=$(cut -d ' ' -f 3 "/proc/$child/stat" 2>/dev/null) || break
      [[ $state != Z ]] || break
      read -rt 0.01 -u "$never" || true
    done
  done
  exec {never}<&-
  rm "$work/never"
}

# clean_run_duration: the shortest of three clean runs from the state
# before, started like the signalled ones, in microseconds.
clean_run_duration() {
  local i started elapsed duration=0
  for i in 1 2 3; do
    restore
    started=${EPOCHREALTIME/./}
    "$install" -s "$watched" &
    wait "$!"
    elapsed=$((${EPOCHREALTIME/./} - started))
    if ((duration == 0 || elapsed < duration)); then duration=$elapsed; fi
  done
  echo "$duration"
}

# final_clean_run LABEL: after killed runs, one clean run, which must leave
# every file placed and new, and nothing else.
final_clean_run() {
  local status=0
  "$install" -s "$watched" >/dev/null 2>"$work/err" || status=$?
  check_outcome "$status" "$work/err" injected
  if ((status != 0)) || [[ -s $work/err ]]; then problems+=("the clean run: status $status, $(head -n 1 "$work/err")"); fi
  check_all_placed
  note "$1" "clean"
}

part_kill() {
  local duration moment i signal
  local -i ended
  # The upgrade with large launchers, so that a signal can land mid-copy.
  set_up_upgrade large-v1 large-v2
  trace_clean_run "$install" -s "$watched"
  duration=$(clean_run_duration)
  for signal in TERM INT KILL; do
    start_part
    ended=0
    # One run after the other, each starting where the last one ended.
    restore
    for ((i = 0; i < kill_count; i++)); do
      # One moment in each of kill_count equal slices of the run.
      moment=$(((i * duration + (RANDOM * 32768 + RANDOM) % duration) / kill_count))
      install_signalled_after "$signal" "$moment"
      if ((status > 128)); then ended+=1; fi
      if [[ $signal == KILL ]]; then
        check_outcome "$status" "$work/err" killed
      else
        check_outcome "$status" "$work/err" signalled
      fi
      note "SIG$signal" "$((moment / 1000)).$((moment / 100 % 10))ms"
    done
    # Signals spread over the whole run must end some of them: one the
    # program held off until its end would pass every other check.
    problems=()
    if [[ $signal != KILL ]] && ((ended == 0)); then problems+=("not one run was ended by SIG$signal"); fi
    note "SIG$signal" "all"
    final_clean_run "SIG$signal"
    end_part "SIG$signal (upgrade, a clean run takes $((duration / 1000)) ms)" \
      "$ended ended by it, $leftovers files left beside the targets meanwhile"
  done
}

# ---- The initfile command ---------------------------------------------------------

command_kills=${KIV_FAULT_COMMAND_KILLS:-20}  # for each signal
command_writers=4
command_keys=15   # for each writer

# write_large_settings FILE: an init file of about 30 MB.
write_large_settings() {
  awk 'BEGIN { print "; settings"; for (s = 1; s <= 600; s++) { printf "[section-%03d]\n", s;
       for (k = 1; k <= 1000; k++) printf "key-%04d = value %d.%d in C:\\\\dir ; a comment\n", k, s, k } }' >"$1"
}

# check_command_run FILE OLD NEW SIGNAL: the problems of a run of the
# command on FILE (holding OLD before, NEW after a complete run), ended by
# SIGNAL (ctrl-c: the Windows program by Ctrl+C) or not: the file is old or
# new, and only SIGKILL may leave a file beside it, of the library's form
# alone.
check_command_run() {
  local file=$1 sum name ended_by=0
  problems=()
  sum=$(sha256sum <"$file")
  if [[ $4 == ctrl-c ]]; then
    ended_by=$((0xC000013A % 256))
  elif [[ $4 != none ]]; then
    ended_by=$((128 + $(kill -l "$4")))
  fi
  if [[ $sum != "$2" && $sum != "$3" ]]; then problems+=("${file##*/} is neither old nor new (status $status)"); fi
  if ((status != 0 && status != ended_by)); then problems+=("status $status: $(head -n 1 "$work/err")"); fi
  for name in "${file%/*}"/*; do
    [[ $name != "$file" ]] || continue
    if [[ $4 == KILL && ${name##*/} =~ ^~kiv[0-9a-z]{6}\.tmp$ ]]; then
      leftovers+=1
    else
      problems+=("${name##*/} left beside ${file##*/}")
    fi
  done
}

# command_duration COMMAND...: the shortest of three runs, in microseconds.
command_duration() {
  local i started elapsed duration=0
  for i in 1 2 3; do
    cp "$pristine" "$file"
    started=${EPOCHREALTIME/./}
    "$@" >/dev/null
    elapsed=$((${EPOCHREALTIME/./} - started))
    if ((duration == 0 || elapsed < duration)); then duration=$elapsed; fi
  done
  echo "$duration"
}

# signal_command_runs LABEL SIGNALS FROM COMMAND...: for each of SIGNALS,
# runs one after the other ended by it at moments spread over a run from
# FROM percent of it on, then a clean run, which must leave the file new
# and nothing beside it.
signal_command_runs() {
  local label=$1 from=$3 signal i moment duration old_sum new_sum
  local -a signals
  read -ra signals <<<"$2"
  shift 3
  old_sum=$(sha256sum <"$pristine")
  duration=$(command_duration "$@")
  new_sum=$(sha256sum <"$file")
  for signal in "${signals[@]}"; do
    start_part
    cp "$pristine" "$file"
    for ((i = 0; i < command_kills; i++)); do
      moment=$(((i * duration + (RANDOM * 32768 + RANDOM) % duration) / command_kills))
      moment=$(((from * duration + (100 - from) * moment) / 100))
      signalled_after "$signal" "$moment" "$@"
      check_command_run "$file" "$old_sum" "$new_sum" "$signal"
      note "SIG$signal" "$((moment / 1000))ms"
    done
    status=0
    "$@" >/dev/null 2>"$work/err" || status=$?
    check_command_run "$file" "$new_sum" "$new_sum" none
    note "SIG$signal" clean
    end_part "command, $label: SIG$signal (a run takes $((duration / 1000)) ms)" \
      "$leftovers files left beside it meanwhile"
  done
}

# signal_at_rewrite LABEL COMMAND...: COMMAND rewrites $file in place; each
# catchable interrupt signal arrives at the write three quarters into the
# rewrite, delivered there by strace, past the change. The rewrite finishes
# before the signal ends the run: the file is new every time.
signal_at_rewrite() {
  local label=$1 writes at signal new_sum
  shift
  cp "$pristine" "$file"
  strace -f -o "$work/writes" -e trace=pwrite64 "$@" >/dev/null 2>&1
  new_sum=$(sha256sum <"$file")
  writes=$(grep -c 'pwrite64(' "$work/writes")
  at=$((writes * 3 / 4))
  start_part
  for signal in TERM INT HUP; do
    cp "$pristine" "$file"
    status=0
    { strace -f -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal="SIG$signal":when="$at" "$@" \
      >/dev/null 2>"$work/err"; } 2>/dev/null || status=$?
    check_command_run "$file" "$new_sum" "$new_sum" "$signal"
    if ((status != 128 + $(kill -l "$signal"))); then problems+=("SIG$signal did not end the run (status $status)"); fi
    note "SIG$signal" "$at"
  done
  end_part "command, $label: SIGTERM, SIGINT and SIGHUP at write $at of the rewrite's $writes"
}

# writers_at_once LABEL [PREFIX...]: command_writers processes at once, each
# setting command_keys keys of its own in $file with $program, one after
# the other, the odd ones started through PREFIX (as another user); every
# key whose set succeeded is in the file afterwards.
writers_at_once() {
  local label=$1 w k key
  local -a prefix
  shift
  start_part
  printf '[s]\n' >"$file"
  chmod 666 "$file"
  rm -f "$work"/set.* "$work"/err.*
  for ((w = 0; w < command_writers; w++)); do
    prefix=()
    if ((w % 2)); then prefix=("$@"); fi
    for ((k = 0; k < command_keys; k++)); do
      "${prefix[@]}" "$program" set "$file" s "w${w}k$k" v 2>>"$work/err.$w" && echo "w${w}k$k" >>"$work/set.$w"
    done &
  done
  wait
  for ((w = 0; w < command_writers; w++)); do
    problems=()
    touch "$work/set.$w"
    while read -r key; do
      grep -qx "$key=v" "$file" || problems+=("$key was set, but is not in the file")
    done <"$work/set.$w"
    if [[ -s $work/err.$w ]]; then problems+=("$(head -n 1 "$work/err.$w")"); fi
    note "writer $w" "$(wc -l <"$work/set.$w") keys"
  done
  end_part "command, $label"
}

# The initfile command built beside INI_SET changes one entry of a file of
# some 30 MB: ended by SIGTERM, SIGINT, SIGHUP and SIGKILL; rewriting the
# file in place as an ordinary user, ended by SIGTERM, and by each catchable
# signal in the middle of the rewrite; and writers of keys
# of their own at once, every success present afterwards.
part_command() {
  local program file
  local -a as_user=()
  program=$(dirname "$ini_set")/initfile
  if [[ ! -x $program ]]; then
    echo "command: SKIPPED (no initfile program beside $ini_set)"
    return 0
  fi
  mkdir -p "$work/command"
  file=$work/command/settings.ini
  pristine=$work/command.before
  write_large_settings "$pristine"
  signal_command_runs "30 MB" "TERM INT HUP KILL" 0 "$program" set "$file" section-300 key-0500 changed

  # In place: a read-only directory holding a writable file.
  if ((EUID == 0)); then
    as_user=("${ordinary_user[@]}")
    chmod 755 "$work"
  fi
  chmod 755 "$work/command"
  cp "$pristine" "$file"
  chmod 666 "$file"
  chmod 555 "$work/command"
  # The rewrite itself comes after the reading, late in the run.
  signal_command_runs "in place as uid $(${as_user[*]:-} id -u)" TERM 60 \
    "${as_user[@]}" "$program" set "$file" section-300 key-0500 changed
  signal_at_rewrite "in place as uid $(${as_user[*]:-} id -u)" \
    "${as_user[@]}" "$program" set "$file" section-300 key-0500 changed
  chmod 755 "$work/command"

  writers_at_once "$command_writers writers of $command_keys keys each at once"
  # Root replaces the file through a new one beside it, where uid 65534
  # may only rewrite it in place: the two kinds of edit wait for each other.
  if ((EUID == 0)); then
    writers_at_once "$command_writers writers of $command_keys keys each at once, every other one as uid 65534 in place" \
      "${ordinary_user[@]}"
  fi
  rm -rf "$work/command"
}

# The process id repeats in each new PID namespace: names of new files made
# from it would repeat too, and block every later run.
part_pid_namespace() {
  local duration i
  local -a fresh_namespace=(unshare --pid --fork --kill-child)
  if ! "${fresh_namespace[@]}" true 2>"$work/err"; then
    echo "pid namespace: SKIPPED (unshare: $(head -n 1 "$work/err"))"
    return 0
  fi
  # The upgrade with large launchers, so that a signal can land mid-copy.
  set_up_upgrade large-v1 large-v2
  trace_clean_run "$install" -s "$watched"
  duration=$(clean_run_duration)
  start_part
  restore
  for ((i = 0; i < namespace_kills; i++)); do
    install_signalled_after KILL $((duration / 2)) "${fresh_namespace[@]}" "$install"
    check_outcome "$status" "$work/err" killed
    note "killed in a new PID namespace" "$i"
  done
  final_clean_run "after the killed runs"
  end_part "pid namespace ($namespace_kills runs killed at $((duration / 2000)) ms, each as process 1)" \
    "$leftovers files left beside the targets meanwhile"
}

part_full_disk() {
  local mount_point=$work/full status=0
  watched=$mount_point/root
  pristine=$work/full.before
  # The state before and the new state are made on the ordinary disk, at
  # the path the run will have on the small one.
  mkdir -p "$mount_point"
  set_up_installation "$watched" full-v1 full-v2 here
  record_before
  trace_clean_run "$install" -s "$watched"
  rm -rf "$watched"
  if ! mount -t tmpfs -o size="$full_disk_size" kiv-fault-full "$mount_point" 2>"$work/err"; then
    echo "full disk: SKIPPED (cannot mount a tmpfs here: $(head -n 1 "$work/err"))"
    return 0
  fi
  mounted=$mount_point
  start_part
  restore
  "$install" -s "$watched" >/dev/null 2>"$work/err" || status=$?
  check_outcome "$status" "$work/err" injected
  if ((status == 0)) && [[ -z $(warned_targets "$work/err") ]]; then
    problems+=("the upgrade cannot fit, yet the run reported nothing")
  fi
  note "upgrade on a $full_disk_size tmpfs" 1
  rm -rf "$watched"
  umount "$mount_point"
  mounted=
  end_part "full disk" "status $status, $(wc -l <"$work/err") lines on stderr"
}

# wine_interrupt_when_written DIR SECONDS COMMAND...: COMMAND started
# under wine, and sent SIGINT (Ctrl+C) SECONDS after its first new file
# has appeared in DIR; its status goes to `status`.
wine_interrupt_when_written() {
  local dir=$1 delay=$2 pid appeared i
  shift 2
  env --default-signal=INT wine "$@" </dev/null >/dev/null 2>"$work/err" &
  pid=$!
  appeared=
  for ((i = 0; i < 2000 && !appeared; i++)); do
    if compgen -G "$dir/~*" >/dev/null; then appeared=1; else sleep 0.005; fi
  done
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true
  # A run still going after the limit is hung: it is killed.
  timeout "$run_limit" tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
  status=0
  { wait "$pid"; } 2>/dev/null || status=$?
}

# The Windows initfile command changes an entry near the start of a file of
# some 30 MB: Ctrl+C at moments after its new file has appeared beside it;
# then, where the directory refuses new files (immutable, which needs
# root), Ctrl+C delivered by strace at writes of the rewrite in place past
# the change, which the rewrite finishes first.
wine_command_interrupts() {
  local program=$1 file old_sum new_sum delay writes at
  local -a command
  local -i interrupted=0
  watched=$work/wine-command
  file=$watched/settings.ini
  pristine=$work/wine-command.before
  mkdir -p "$watched"
  write_large_settings "$pristine"
  old_sum=$(sha256sum <"$pristine")
  command=("$program" set "$file" section-050 key-0500 changed)
  cp "$pristine" "$file"
  wine "${command[@]}" </dev/null >/dev/null
  new_sum=$(sha256sum <"$file")
  start_part
  for delay in 0 0.02 0.04 0.06 0.08 0.1 0.12 0.15; do
    cp "$pristine" "$file"
    wine_interrupt_when_written "$watched" "$delay" "${command[@]}"
    if ((status == 0xC000013A % 256)); then interrupted+=1; fi
    check_command_run "$file" "$old_sum" "$new_sum" ctrl-c
    note "Ctrl+C, new file" "${delay}s"
  done
  # Ctrl+C at moments spread over the writing must end some of the runs.
  problems=()
  if ((interrupted == 0)); then problems+=("not one run was ended by Ctrl+C"); fi
  note "Ctrl+C, new file" all
  cp "$pristine" "$file"
  if ! chattr +i "$watched" 2>"$work/err"; then
    end_part "wine interrupt, initfile set (30 MB)" \
      "$interrupted ended by Ctrl+C after its new file appeared, in place SKIPPED (chattr: $(head -n 1 "$work/err"))"
    rm -rf "$watched"
    return 0
  fi
  strace -f -o "$work/writes" -e trace=pwrite64 wine "${command[@]}" </dev/null >/dev/null 2>&1
  chattr -i "$watched"
  writes=$(grep -c 'pwrite64(' "$work/writes")
  for at in $((writes / 4)) $((writes / 2)) $((writes * 3 / 4)); do
    cp "$pristine" "$file"
    chattr +i "$watched"
    status=0
    { strace -f -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGINT:when="$at" \
      wine "${command[@]}" </dev/null >/dev/null 2>"$work/err"; } 2>/dev/null || status=$?
    chattr -i "$watched"
    check_command_run "$file" "$new_sum" "$new_sum" ctrl-c
    if ((status != 0xC000013A % 256)); then problems+=("Ctrl+C did not end the run (status $status)"); fi
    note "Ctrl+C, in place" "$at"
  done
  end_part "wine interrupt, initfile set (30 MB)" \
    "$interrupted ended by Ctrl+C after its new file appeared, in place at writes $((writes / 4)), $((writes / 2)) and $((writes * 3 / 4)) of $writes"
  rm -rf "$watched"
}

# Each run of the Windows installer is interrupted at a moment after its
# first new file has appeared in bin; then the Windows initfile command.
part_wine_interrupt() {
  local program=${KIV_FAULT_WINE_INSTALL-} delay status
  local -i interrupted=0
  if [[ -z $program ]] || ! command -v wine >/dev/null; then
    echo "wine interrupt: SKIPPED (needs wine and KIV_FAULT_WINE_INSTALL, the Windows Install.exe)"
    return 0
  fi
  export WINEDEBUG=-all
  set_up_upgrade v1 huge-v2
  restore
  wine "$program" -s "$watched" </dev/null >/dev/null 2>"$work/err" || {
    echo "FAILED: a clean run of $program under wine:" >&2 && cat "$work/err" >&2 && exit 1
  }
  snapshot "$watched" >"$work/new.sums"
  load new "$work/new.sums"
  start_part
  for delay in 0 0.02 0.1 0.2 0.4; do
    restore
    wine_interrupt_when_written "$watched/bin" "$delay" "$program" -s "$watched"
    if ((status == 0xC000013A % 256)); then interrupted+=1; fi
    check_outcome "$status" "$work/err" ctrl-c
    note "Ctrl+C" "${delay}s"
  done
  end_part "wine interrupt (upgrade to 40 MiB launchers)" "$interrupted ended by Ctrl+C"
  wine_command_interrupts "$(dirname "$program")/initfile.exe"
}

for part in ${KIV_FAULT_PARTS:-durability installer ordinary_user library in_place allocation kill command pid_namespace full_disk}; do
  "part_$part"
done

if ((failures_total > 0)); then
  echo "fault suite FAILED: $failures_total failing runs"
  exit 1
fi
echo "fault suite passed"
