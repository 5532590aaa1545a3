#!/usr/bin/env bash
# Checks the corpus dumps (corpus_dump): the Linux one covers the whole corpus, and the Windows
# one, when a Windows program and its runner are given, is the same bytes.
#   compare-dumps.sh CORPUS_DIR LINUX_DUMP [RUNNER... WINDOWS_DUMP]
# Exit 77 (a skip) when the corpus or the Linux build is absent.
set -euo pipefail
corpus=$1 linux=$2
shift 2
if [ ! -d "$corpus/atom" ] || [ ! -d "$corpus/metadata" ]; then
    echo "skip: no corpus under $corpus"
    exit 77
fi
if [ ! -x "$linux" ]; then
    echo "skip: no Linux corpus_dump at $linux (build the Linux tree first)"
    exit 77
fi
corpus=$(cd "$corpus" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/korvath-corpus.XXXXXX")
trap 'rm -rf "$dir"' EXIT

"$linux" "$corpus" "$dir/linux.txt"
# The dump is only worth comparing when it holds the corpus: every metadata file a section, and
# the Atom rows read into entities.
files=$(find "$corpus/metadata" -maxdepth 1 -type f | wc -l)
sections=$(grep -c '^== metadata/' "$dir/linux.txt" || true)
entities=$(grep -c '^ *\(\[[0-9]*\] \)\?entity ' "$dir/linux.txt" || true)
echo "linux dump: $(wc -c <"$dir/linux.txt") bytes, $(grep -c '^== atom/' "$dir/linux.txt") atom" \
    "and $sections metadata sections, $entities entities"
if [ "$sections" -ne "$files" ] || [ "$entities" -lt 100 ]; then
    echo "the Linux dump does not cover the corpus ($files metadata files)"
    exit 1
fi
[ $# -gt 0 ] || exit 0

# The Windows program reads the same folder through Wine's Z: drive.
"$@" "Z:$corpus" "Z:$dir/windows.txt"
if cmp -s "$dir/linux.txt" "$dir/windows.txt"; then
    echo "the Windows dump is identical ($(wc -c <"$dir/windows.txt") bytes)"
    exit 0
fi
echo "the Windows dump differs:"
diff "$dir/linux.txt" "$dir/windows.txt" | head -60
exit 1
