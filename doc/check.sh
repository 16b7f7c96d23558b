#!/usr/bin/env bash
# Checks the manual page, the install and the uninstall.
#   doc/check.sh BUILD_DIR [--with-animals]
# 1. `groff -man -ww -z` finds nothing to say about doc/duel.6.
# 2. The install that `cmake --install BUILD_DIR` runs, into a temporary
#    prefix with a blank in its path, puts bin/duel (and bin/animals with
#    --with-animals) and share/man/man6/duel.6 there; the installed duel runs,
#    and man finds the page in section 6.
# 3. The uninstall that `cmake --build BUILD_DIR --target uninstall` runs
#    removes every installed file and nothing else: not a file of the user's
#    in the prefix, nor the files named like the pieces of the prefix's path
#    split at its blank, which `xargs rm < install_manifest.txt` would have
#    removed. A second uninstall removes nothing and succeeds.
# Every file the check writes is in a temporary folder of its own, the record
# of its install too, so that two checks of one build can run at once: the
# build's install_manifest.txt, the record of the user's own install that the
# uninstall target undoes, is never written. So the install runs the build's
# own install script, from a copy that writes its record into that folder,
# and the uninstall runs the command of the build's uninstall target, with
# that record.
# Without groff (Debian's groff-base) or man (man-db), the step that needs it
# cannot run: that is a failure naming the package, never a silent pass.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ( $# -eq 2 && $2 != --with-animals ) ]]; then
  echo "usage: $0 BUILD_DIR [--with-animals]" >&2
  exit 2
fi
# Absolute, as the uninstall is run from another directory.
build=$(cd "$1" && pwd)
with_animals=${2:-}
page="$(cd "$(dirname "$0")" && pwd)/duel.6"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A step whose tool is missing is a failure, never a pass: the check names the
# Debian package that holds the tool, and the steps that can run still do.
have() {
  local tool=$1 package=$2 step=$3
  command -v "$tool" > /dev/null && return 0
  fail "$tool is not installed, so $step cannot run: on Debian, install $package (apt-get install $package)"
  return 1
}
have_groff=no
if have groff groff-base "the check of the manual page with groff"; then have_groff=yes; fi
have_man=no
if have man man-db "the check that man finds the installed page"; then have_man=yes; fi

# groff writes its warnings to standard error and its (discarded) output
# nowhere, so any text at all is a complaint about the page.
if [[ $have_groff == yes ]]; then
  complaints=$(timeout 60 groff -man -ww -z "$page" 2>&1) || fail "groff exited with $?"
  if [[ -n $complaints ]]; then
    fail "groff -man -ww -z $page:"
    printf '%s\n' "$complaints" >&2
  fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/pre fix/inst"
record=$scratch/install_manifest.txt

# `cmake --install BUILD_DIR --prefix P` runs BUILD_DIR/cmake_install.cmake
# with CMAKE_INSTALL_PREFIX set to P, and that script ends by writing its
# record into the build, in the one line that names the file. The check runs
# a copy of the script whose line names the check's own folder instead.
manifest=
copied=()
while IFS= read -r line; do
  if [[ $line =~ ^file\(WRITE\ \"(.*)/\$\{CMAKE_INSTALL_MANIFEST\}\"$ ]]; then
    manifest=${BASH_REMATCH[1]}/install_manifest.txt
    line="file(WRITE \"$scratch/\${CMAKE_INSTALL_MANIFEST}\""
  fi
  copied+=("$line")
done < "$build/cmake_install.cmake"
# What the build's record says now; the check must leave it so.
recorded() { if [[ -f $manifest ]]; then cat "$manifest"; else echo "(no install record)"; fi; }
before=$(recorded)
if [[ -z $manifest ]]; then
  fail "$build/cmake_install.cmake has no line that writes its record, so the check cannot keep its install out of the build's record"
else
  printf '%s\n' "${copied[@]}" > "$scratch/cmake_install.cmake"
  if ! timeout 120 cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$scratch/cmake_install.cmake" \
      > "$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    fail "the install of $build into $prefix"
  fi
fi

programs=(duel)
if [[ $with_animals == --with-animals ]]; then
  programs+=(animals)
fi
for program in "${programs[@]}"; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
done
installed_page=$prefix/share/man/man6/duel.6
if [[ ! -f $installed_page ]]; then
  fail "share/man/man6/duel.6 is not installed"
elif ! cmp -s "$page" "$installed_page"; then
  fail "the installed share/man/man6/duel.6 differs from doc/duel.6"
elif [[ $have_man == yes ]]; then
  found=$(MANPATH="$prefix/share/man" timeout 60 man -w 6 duel 2>&1) || true
  [[ $found == "$installed_page" ]] || fail "man -w 6 duel gave '$found'"
fi

if [[ -x $prefix/bin/duel ]]; then
  status=0
  timeout 60 "$prefix/bin/duel" < /dev/null > /dev/null || status=$?
  [[ $status -eq 0 ]] || fail "the installed duel exited with $status on empty input"
fi

# The build's uninstall target runs cmake/uninstall.cmake on the build's
# record, as Ninja shows; the check runs the same on its own record.
uninstall_script="$(cd "$(dirname "$0")/.." && pwd)/cmake/uninstall.cmake"
if [[ -f $build/build.ninja ]]; then
  target=$(ninja -C "$build" -t commands uninstall 2>&1) || true
  for argument in "-DMANIFEST=$manifest" "-P $uninstall_script"; do
    [[ $target == *"$argument"* ]] ||
      fail "the build's uninstall target does not run '$argument': it runs '$target'"
  done
else
  echo "not a Ninja build: what the uninstall target runs is not checked" >&2
fi

# What the install recorded, and files that are not the install's: one of the
# user's in the prefix, and one for each piece that splitting the recorded
# paths at their blanks gives, the relative ones under the directory the
# uninstall is run from.
installed=()
[[ ! -f $record ]] || mapfile -t installed < "$record"
[[ ${#installed[@]} -gt 0 ]] || fail "the install recorded no file in $record"
kept=("$prefix/bin/kept-by-the-user" "$scratch/pre")
for path in "${installed[@]}"; do
  kept+=("$scratch/${path#"$scratch/pre "}")
done
for path in "${kept[@]}"; do
  mkdir -p "$(dirname "$path")"
  echo "not the install's" > "$path"
done
for run in first second; do
  if ! (cd "$scratch" && timeout 120 cmake -DMANIFEST="$record" -P "$uninstall_script") \
      > "$scratch/uninstall.log" 2>&1; then
    cat "$scratch/uninstall.log" >&2
    fail "the $run uninstall failed"
  fi
done
for path in "${installed[@]}"; do
  [[ ! -e $path && ! -L $path ]] || fail "the uninstall left $path"
done
for path in "${kept[@]}"; do
  [[ -f $path ]] || fail "the uninstall removed $path, which the install did not make"
done

[[ -z $manifest || $(recorded) == "$before" ]] ||
  fail "the check changed $manifest, the record of the user's own install"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "manual page and install: all checks passed"
