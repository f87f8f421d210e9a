#!/usr/bin/env bash
# The set-up of tools/test-all, tools/run-sample and bench/run.sh with
# tools missing from PATH. Each must name the missing packages, install
# them only where it may (as root or through `sudo -n`, and never with
# KIV_NO_INSTALL=1), give the apt-get line where it may not, and end with
# status 1 before building anything. Stand-ins for apt-get (records what
# it is asked, installs nothing), id and sudo play root, a user with sudo
# and a user without it. One line per case; the first failure ends the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kiv-setup.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Every command on PATH as a link in one directory, the first of a name
# winning as on PATH; each case takes some away.
everything=$scratch/everything
mkdir "$everything"
IFS=: read -ra path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  if [[ -d $dir ]]; then ln -s "$dir"/* "$everything"/ 2>/dev/null || true; fi
done

# stand_in DIR NAME BODY: a script NAME in DIR that runs BODY.
stand_in() { printf '#!/bin/bash\n%s\n' "$3" >"$1/$2" && chmod +x "$1/$2"; }

# Each case names the packages of the tools it takes away; what the machine
# itself lacks may come on top (the Windows half where it is not required,
# the benchmark's peers).
# script | tools taken from PATH | who runs it | environment | the missing packages
cases=(
  "tools/test-all|strace|root|KIV_NO_INSTALL=1|strace"
  "tools/test-all|strace wine|user||strace wine"
  "tools/test-all|strace|sudo-user||strace"
  "tools/test-all|clang++ strace wine|root||strace clang wine"
  "tools/test-all|wine|root|KIV_NO_INSTALL=1 KIV_REQUIRE_WINDOWS=1|wine"
  "tools/run-sample|cmake|user||cmake"
  "bench/run.sh|hyperfine|root||hyperfine"
)
number=0
for case in "${cases[@]}"; do
  IFS='|' read -r script lacks who environment packages <<<"$case"
  number=$((number + 1))
  dir=$scratch/case$number
  mkdir "$dir"
  cp -a "$everything" "$dir/bin"
  for tool in $lacks; do rm -f "$dir/bin/$tool"; done
  rm -f "$dir/bin/apt-get" "$dir/bin/id" "$dir/bin/sudo"
  stand_in "$dir/bin" apt-get "echo \"\${KIV_SUDO:+sudo }apt-get \$*\" >>'$dir/apt-get.log'"
  stand_in "$dir/bin" id "echo $([[ $who == root ]] && echo 0 || echo 1000)"
  if [[ $who == sudo-user ]]; then
    # shellcheck disable=SC2016 # expanded by the stand-in
    stand_in "$dir/bin" sudo '[[ $1 == -n ]] && shift; KIV_SUDO=1 exec "$@"'
  else
    stand_in "$dir/bin" sudo 'echo "sudo: a password is required" >&2; exit 1'
  fi

  status=0
  # shellcheck disable=SC2086 # the environment is words
  env -u KIV_NO_INSTALL -u KIV_REQUIRE_WINDOWS PATH="$dir/bin" KIV_BUILD_DIR="$dir/build" $environment \
    timeout 120 "$root/$script" >"$dir/out" 2>&1 </dev/null || status=$?
  title="$script without $lacks as $who${environment:+ with $environment}"
  # names_all LINE: every package the case took away is a word of LINE.
  names_all() {
    local package
    for package in $packages; do [[ " $1 " == *" $package "* ]] || return 1; done
  }
  failed() {
    echo "FAILED: $title: $1" >&2
    cat "$dir/out" >&2
    exit 1
  }
  ((status == 1)) || failed "exit status $status, not 1"
  if [[ -n $(find "$dir" -name CMakeCache.txt) ]]; then failed "it configured a build"; fi
  installs=$([[ $who != user && $environment != *KIV_NO_INSTALL=1* ]] && echo 1 || echo 0)
  if ((installs)); then
    sudo=""
    if [[ $who == sudo-user ]]; then sudo="sudo "; fi
    asked=$(cat "$dir/apt-get.log" 2>/dev/null || true)
    if [[ $asked != "${sudo}apt-get update -qq"$'\n'"${sudo}apt-get install -y -qq "* ]] ||
      ! names_all "${asked#*-qq$'\n'}"; then
      failed "apt-get was asked: $asked"
    fi
    [[ $(grep -c '^== Installing ' "$dir/out") == 1 ]] || failed "not one line that says what it installs"
    names_all "$(grep '^== Installing ' "$dir/out")" || failed "the line that says what it installs"
  else
    [[ ! -e $dir/apt-get.log ]] || failed "apt-get was run: $(cat "$dir/apt-get.log")"
    names_all "$(grep '^  apt-get install ' "$dir/out")" || failed "no line '  apt-get install $packages ...'"
  fi
  if [[ $environment == *KIV_REQUIRE_WINDOWS=1* ]]; then
    grep -q "the Windows half is required" "$dir/out" || failed "it does not say that the Windows half is required"
  fi
  echo "ok: $title: status 1 before building, $( ((installs)) && echo "installs" || echo "names") $packages"
done
