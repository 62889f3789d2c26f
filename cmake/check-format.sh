#!/bin/sh
# The C++ sources keep the layout of the checked-in .clang-format; prints the
# files that drift. Fix with: clang-format -i <file>
root=$1
cd "$root" || exit 2
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed (./suite setup)"; exit 1; }
files=$(find . -path ./build -prune -o -path './.git' -prune -o \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) -type f -print)
# One run over every file; its warnings name each file and line that drifts.
# shellcheck disable=SC2086
if ! clang-format --dry-run -Werror $files 2>&1 | grep -E '^\./[^:]+:[0-9]+' | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' | grep .; then
  exit 0
fi
exit 1
