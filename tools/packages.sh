# shellcheck shell=bash
# Sourced by tools/run-sample, tools/test-all and bench/run.sh: tells which
# packages of the groups in tools/packages are missing, and installs them.
#
#   install_packages GROUP...   installs what the groups lack with apt-get,
#                               as root or through `sudo -n`, in one line
#                               naming it; where it cannot, or where
#                               KIV_NO_INSTALL=1, it says what is missing
#                               and the apt-get line that would install it
#   missing_packages GROUP...   prints what the groups lack, on one line;
#                               nothing when all is present
#   require_packages WHAT GROUP...
#                               exits with status 1 when the groups lack
#                               anything, saying "WHAT without" and what
#
# A package counts as present when its command is on PATH or its file
# exists, as tools/packages gives them.

packages_list=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/packages

missing_packages() {
  local groups package present wanted
  local missing=()
  while read -r groups package present; do
    [[ -z $groups || $groups == \#* ]] && continue
    for wanted in "$@"; do
      [[ ,$groups, == *,"$wanted",* ]] || continue
      if [[ $present == /* ]]; then
        compgen -G "$present" >/dev/null || missing+=("$package")
      else
        command -v "$present" >/dev/null || missing+=("$package")
      fi
      break
    done
  done <"$packages_list"
  echo "${missing[*]}"
}

require_packages() {
  local what=$1 missing
  shift
  missing=$(missing_packages "$@")
  [[ -z $missing ]] && return 0
  echo "$what without $missing" >&2
  exit 1
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [[ -n $missing ]] || return 0
  local names
  read -ra names <<<"$missing"
  local apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get)
  if [[ ${KIV_NO_INSTALL:-0} == 1 ]]; then
    echo "${0##*/}: missing $missing; KIV_NO_INSTALL=1, so nothing is installed. As root, this installs it:" >&2
  elif [[ $(id -u) != 0 ]] && ! sudo -n true 2>/dev/null; then
    echo "${0##*/}: missing $missing; installing needs root or sudo without a password. As root, this installs it:" >&2
  else
    [[ $(id -u) == 0 ]] || apt_get=(sudo -n "${apt_get[@]}")
    echo "== Installing $missing"
    local log
    log=$(mktemp)
    if ! { "${apt_get[@]}" update -qq && "${apt_get[@]}" install -y -qq "${names[@]}"; } >"$log" 2>&1; then
      cat "$log" >&2
      echo "${0##*/}: apt-get could not install $missing" >&2
    fi
    rm -f "$log"
    return 0
  fi
  echo "  apt-get install ${names[*]}" >&2
}
