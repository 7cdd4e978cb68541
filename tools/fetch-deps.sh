#!/bin/sh
# Fetches the header-only pybind11 and toml11 packages from newer Debian
# suites and unpacks them under deps/. The machine's apt configuration is
# never touched: we use a private state folder and a sources file derived
# from the machine's own, with only the Suites line changed.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/deps"
system_sources=${SYSTEM_SOURCES:-/etc/apt/sources.list.d/debian.sources}

# name  suites(in order of preference)  minimum  below
packages="pybind11-dev:sid:3.0:4 libtoml11-dev:trixie,sid:4.0:5"

# Fixes of our own for a package's faults, applied right after unpacking:
# tools/patches/<package>/*.patch, in name order, -p1 from usr/include,
# with no fuzz: a patch whose context moved must be made again.
patch_dir="$root/tools/patches"
patches_of() { ls "$patch_dir/$1/"*.patch 2>/dev/null || true; }
# The marker holds the version and the patches' checksum, so that a change
# of the patches unpacks the package again.
patch_sum() {
  files=$(patches_of "$1")
  if [ -n "$files" ]; then
    # shellcheck disable=SC2086
    cat $files | sha256sum | cut -d' ' -f1
  else
    echo none
  fi
}
is_complete() {
  [ -f "$deps/$1/.complete" ] && [ "$(cut -d' ' -f2 "$deps/$1/.complete")" = "$(patch_sum "$1")" ]
}

have_all=1
for entry in $packages; do
  name=${entry%%:*}
  is_complete "$name" || have_all=0
done
[ "$have_all" = 1 ] && exit 0

state="$deps/.apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts" "$state/download"

# Keep one stanza of the machine's own Debian archive (not the security one)
# and write it once per suite, changing only Suites.
derive_stanza() {
  awk -v suite="$1" '
    BEGIN { RS = ""; FS = "\n" }
    {
      keep = 0
      for (i = 1; i <= NF; i++)
        if ($i ~ /^Suites:/ && $i !~ /-security/) keep = 1
      if (!keep || done) next
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Suites:/) print "Suites: " suite
        else print $i
      }
      print ""
      done = 1
    }' "$system_sources"
}

[ -f "$system_sources" ] || { echo "fetch-deps: no Debian sources file at $system_sources" >&2; exit 1; }
: > "$state/deps.sources"
for suite in sid trixie; do derive_stanza "$suite" >> "$state/deps.sources"; done
grep -q '^Suites:' "$state/deps.sources" || { echo "fetch-deps: no Debian archive stanza in $system_sources" >&2; exit 1; }

apt_opts="-o Dir::State::Lists=$state/lists -o Dir::Etc::sourcelist=$state/deps.sources \
  -o Dir::Etc::sourceparts=$state/parts -o Dir::Cache=$state/cache \
  -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root \
  -o Debug::NoLocking=1"

# shellcheck disable=SC2086
apt-get -qq $apt_opts update >/dev/null

for entry in $packages; do
  name=${entry%%:*}; rest=${entry#*:}
  suites=${rest%%:*}; rest=${rest#*:}
  minimum=${rest%%:*}; below=${rest#*:}
  is_complete "$name" && continue

  rm -f "$state/download/"*.deb
  got=
  for suite in $(echo "$suites" | tr ',' ' '); do
    # shellcheck disable=SC2086
    if (cd "$state/download" && apt-get -qq $apt_opts download "$name/$suite" >/dev/null 2>&1); then
      got=$suite; break
    fi
  done
  deb=$(ls "$state/download/"*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$got" ] || [ -z "$deb" ]; then
    echo "fetch-deps: could not download $name from suites $suites" >&2
    exit 1
  fi
  version=$(dpkg-deb -f "$deb" Version)
  if ! dpkg --compare-versions "$version" ge "$minimum" || ! dpkg --compare-versions "$version" lt "$below"; then
    echo "fetch-deps: $name $version from $got is outside the required range >= $minimum, < $below" >&2
    exit 1
  fi
  rm -rf "$deps/$name"
  dpkg -x "$deb" "$deps/$name"
  for p in $(patches_of "$name"); do
    if ! patch -d "$deps/$name/usr/include" -p1 --forward --batch --quiet --fuzz=0 --no-backup-if-mismatch <"$p"; then
      echo "fetch-deps: $(basename "$p") no longer applies to $name $version; update tools/patches/$name" >&2
      exit 1
    fi
    echo "fetch-deps: $name: applied $(basename "$p")"
  done
  echo "$version $(patch_sum "$name")" > "$deps/$name/.complete"
  echo "fetch-deps: $name $version ($got)"
done

# The packages are unpacked; the private apt state is no longer needed.
rm -rf "$state"
