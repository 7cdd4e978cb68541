#!/bin/sh
# Installs the Debian packages the build needs, only when one is missing.
set -eu

# gdb: a test counts table validations with it; clang: the fuzzers; patch:
# our fixes to a fetched header; python3-greenlet: tests of calls that
# greenlets park and resume.
packages="cmake ninja-build g++ make patch libgtest-dev libgmock-dev libbenchmark-dev python3.11-dev python3-pytest python3-greenlet gdb clang libclang-rt-14-dev"

missing=
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

echo "install-system-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo -n"
else
  echo "install-system-deps: missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing </dev/null
