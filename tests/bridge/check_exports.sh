#!/usr/bin/env bash
# The stand-in core exports exactly the table's "wire_" functions plus the allocators, the
# release of sync results, the poster registration and the frame-buffer function.
set -euo pipefail
lib=$1 table=$2
expected=$( { grep -v '^#' "$table" | cut -f1 | sed 's/^/wire_/';
              printf '%s\n' new_uint_8_list_0 new_StringList_0 new_int_32_list_0 free_WireSyncReturn free_wire_list_0 \
                velmoran_register_reply_poster session_get_rgba; } | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$actual" ]; then
  echo "export list differs (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$(echo "$actual" | grep -c '^wire_') wire exports, 7 others: as expected"
