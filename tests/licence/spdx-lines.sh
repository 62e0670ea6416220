#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file of the project lacks its licence line near the top.
set -euo pipefail
root=$1
line='SPDX-License-Identifier: GPL-3.0-or-later'
status=0
while IFS= read -r -d '' file; do
    if ! head -n 3 "$file" | grep -qF "$line"; then
        echo "${file#"$root"/}: no \"$line\" line at the top"
        status=1
    fi
done < <(find "$root/src" "$root/tools" "$root/tests" "$root/bench" "$root/fuzz" "$root/scripts" \
    "$root/cmake" "$root/translations" \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.py' -o -name '*.sh' -o -name '*.cmake' \
    -o -name CMakeLists.txt \) -print0)
exit $status
