#!/usr/bin/env bash
# Finds what a test run left running and ends it, without touching anything else on the
# machine: other runs of the same user (several developers may test as one user at once)
# and the user's own programs are told apart by a mark that only this run's processes
# carry. Usage:
#
#   leftovers.sh [--uid UID] [--grace SECONDS] [--label TEXT] < marks
#
# Each line of the marks is "env NAME=VALUE" or "path TEXT". A process counts when it
# belongs to UID (default: the caller) and its environment holds one of the NAME=VALUE
# entries exactly, or its command line holds one of the TEXTs (what the helper starts for
# a test gets a fixed environment, but names the test's folder). The marks come on
# standard input, never as arguments or in this script's environment, so that neither
# this script nor a shell it forks carries them.
# What still runs after GRACE seconds (default 2; a process that was just told to stop may
# be on its way out) is listed on standard output, one "<pid> <command line>" per line,
# after LABEL, and ended: SIGTERM, then SIGKILL for what is still there 3 s later.
# Exit status: 0 nothing was left, 1 something was left and has been ended, 2 something
# could not be ended.
set -u

uid=$(id -u)
grace=2
label="left running"
while [ $# -gt 0 ]; do
  case "$1" in
    --uid) uid=$2; shift 2 ;;
    --grace) grace=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
    *) echo "leftovers.sh: unknown argument $1" >&2; exit 64 ;;
  esac
done
envs=()
paths=()
while IFS= read -r line; do
  case "$line" in
    "env "?*) envs+=("${line#env }") ;;
    "path "?*) paths+=("${line#path }") ;;
    "") ;;
    *) echo "leftovers.sh: unknown mark: $line" >&2; exit 64 ;;
  esac
done
[ ${#envs[@]} -gt 0 ] || [ ${#paths[@]} -gt 0 ] || { echo "leftovers.sh: no marks on standard input" >&2; exit 64; }
for wanted in "${envs[@]}"; do
  name=${wanted%%=*}
  if [ "${!name-}" = "${wanted#*=}" ]; then
    echo "leftovers.sh: this script carries the mark $name it looks for: run it without" >&2
    exit 64
  fi
done

# The matching processes' ids, one per line. Only shell built-ins read /proc here: a
# program started for the look-up would carry the caller's environment, mark included.
matching() {
  local dir pid line owner state entry cmd found
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    owner=""
    state=""
    while IFS= read -r line; do
      case "$line" in
        State:*) state=${line#State:}; state=${state//[[:space:]]/}; state=${state:0:1} ;;
        Uid:*) owner=${line#Uid:}; owner=${owner//$'\t'/ }; owner=${owner# }; owner=${owner%% *}; break ;;
      esac
    done 2>/dev/null < "$dir/status" || continue
    [ "$owner" = "$uid" ] || continue
    [ "$state" = "Z" ] && continue
    found=0
    if [ ${#envs[@]} -gt 0 ]; then
      while IFS= read -r -d '' entry; do
        for wanted in "${envs[@]}"; do
          [ "$entry" = "$wanted" ] && { found=1; break 2; }
        done
      done 2>/dev/null < "$dir/environ"
    fi
    if [ "$found" = 0 ] && [ ${#paths[@]} -gt 0 ]; then
      cmd=""
      while IFS= read -r -d '' entry; do cmd+="$entry "; done 2>/dev/null < "$dir/cmdline"
      for wanted in "${paths[@]}"; do
        case "$cmd" in *"$wanted"*) found=1; break ;; esac
      done
    fi
    [ "$found" = 1 ] && echo "$pid"
  done
}

describe() {
  local pid=$1 entry cmd=""
  while IFS= read -r -d '' entry; do cmd+="$entry "; done 2>/dev/null < "/proc/$pid/cmdline"
  echo "$pid ${cmd% }"
}

# Waits up to $1 seconds for the matching processes to be gone; prints those left.
survivors() {
  local deadline=$((SECONDS + $1)) left
  while :; do
    left=$(matching)
    [ -z "$left" ] && return 0
    [ "$SECONDS" -ge "$deadline" ] && { echo "$left"; return 0; }
    sleep 0.2
  done
}

left=$(survivors "$grace")
[ -z "$left" ] && exit 0

echo "$label:"
for pid in $left; do describe "$pid"; done
for pid in $left; do kill -TERM "$pid" 2>/dev/null; done
left=$(survivors 3)
for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
left=$(survivors 2)
if [ -n "$left" ]; then
  echo "could not be ended:"
  for pid in $left; do describe "$pid"; done
  exit 2
fi
echo "(all ended)"
exit 1
