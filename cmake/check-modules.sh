#!/bin/sh
# The module declarations hold (cmake/Modules.cmake), checked by configuring
# the sources in scratch folders, without building:
#   - every module: the configure succeeds;
#   - a filter that leaves out a need, or names no module: it fails, naming them;
#   - the module table in another order: the same targets and tests;
#   - a declaration without one of its needs, or a folder that is no module:
#     it fails, naming them.
# Usage: check-modules.sh <source dir> <scratch dir> <cmake> <generator> <c compiler> <c++ compiler>
set -u
src=$1 scratch=$2 cmake=$3 generator=$4 cc=$5 cxx=$6
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

configure() {  # source, build folder, cmake arguments...; output in $log
  s=$1 b=$2
  shift 2
  log=$b.log
  "$cmake" -S "$s" -B "$b" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DVQ_SANITIZE=OFF "$@" >"$log" 2>&1
}

expect_success() {  # what, source, build folder, cmake arguments...
  what=$1
  shift
  if configure "$@"; then
    echo "ok: $what configures"
  else
    fail "$what does not configure:"
    tail -n 30 "$log"
  fi
}

expect_failure() {  # what, text the message must hold (a grep -E pattern), source, build folder, cmake arguments...
  what=$1 pattern=$2
  shift 2
  if configure "$@"; then
    fail "$what configures"
  elif tr -s ' \n' ' ' <"$log" | grep -q -E -e "$pattern"; then
    echo "ok: $what fails: ... $(tr -s ' \n' ' ' <"$log" | grep -o -E -e "$pattern" | head -n 1) ..."
  else
    fail "$what fails without naming /$pattern/:"
    tail -n 30 "$log"
  fi
}

# What a configured tree holds: its targets and its tests.
contents() {  # build folder
  sed "s#^$1/##" "$1/CMakeFiles/TargetDirectories.txt" | sort
  (cd "$1" && "$(dirname "$cmake")/ctest" -N) | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

rm -rf "$scratch"
mkdir -p "$scratch"

# The sources as they are.
expect_success "every module" "$src" "$scratch/all"
expect_failure "a filter of passid alone" "module passid needs kit, .*Add to VQ_MODULE_FILTER: [a-z ]*\\bdevice\\b" \
  "$src" "$scratch/filtered" -DVQ_MODULE_FILTER=passid
expect_failure "a filter without device" "module capture needs device" \
  "$src" "$scratch/filtered" "-DVQ_MODULE_FILTER=testing;platform;emu;capture;qlmatch;kit;enroll;passid;veilock;practice;mail;drvkey"
expect_failure "a filter naming no module" "VQ_MODULE_FILTER names menus, which is no module" \
  "$src" "$scratch/filtered" "-DVQ_MODULE_FILTER=menus"

# A copy whose declarations are changed.
copy=$scratch/src
mkdir -p "$copy"
(cd "$src" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$copy" && tar -xf -)

# The table upside down.
awk '/^vq_module\(/ { table[n++] = $0; next } { if (n && !done) { while (n) print table[--n]; done = 1 } print }' \
  "$src/CMakeLists.txt" >"$copy/CMakeLists.txt"
if cmp -s "$src/CMakeLists.txt" "$copy/CMakeLists.txt"; then
  fail "the module table was not turned round"
fi
expect_success "the module table upside down" "$copy" "$scratch/reversed"
if [ -f "$scratch/all/CMakeCache.txt" ] && [ -f "$scratch/reversed/CMakeCache.txt" ]; then
  contents "$scratch/all" >"$scratch/all.contents"
  contents "$scratch/reversed" >"$scratch/reversed.contents"
  if cmp -s "$scratch/all.contents" "$scratch/reversed.contents"; then
    echo "ok: the same $(wc -l <"$scratch/all.contents") targets and tests in either order"
  else
    fail "the order of the table changes the build:"
    diff "$scratch/all.contents" "$scratch/reversed.contents" | head -n 20
  fi
fi

# passid's fault campaign links enroll's finger records: without enroll
# among passid's needs, the configure names the use.
cp "$src/CMakeLists.txt" "$copy/CMakeLists.txt"
sed -i 's/^\(vq_module(passid .*\) enroll\b/\1/' "$copy/CMakeLists.txt"
if ! grep -q '^vq_module(passid ' "$copy/CMakeLists.txt" || grep -q '^vq_module(passid .* enroll' "$copy/CMakeLists.txt"; then
  fail "enroll was not taken out of passid's needs"
fi
expect_failure "passid declared without enroll" "module passid: fault_campaign_test uses vq_finger_records of module enroll" \
  "$copy" "$scratch/reversed"

# A new folder with a CMakeLists.txt and no declaration.
cp "$src/CMakeLists.txt" "$copy/CMakeLists.txt"
mkdir -p "$copy/newprogram"
echo 'add_library(vq_newprogram INTERFACE)' >"$copy/newprogram/CMakeLists.txt"
expect_failure "an undeclared folder" "The folder newprogram holds a CMakeLists.txt but is no module" \
  "$copy" "$scratch/reversed"

if [ $failures -eq 0 ]; then
  rm -rf "$scratch"
  echo "module declarations: all checks passed"
fi
[ $failures -eq 0 ]
