#!/usr/bin/env bash
# Checks Ternick_NSIS.dll as objdump shows it: a 32-bit x86 DLL that imports from nothing but
# KERNEL32, USER32 and the C run-time (msvcrt), calls the process snapshot, global memory and
# message-box functions, and exports exactly getDawProcesses (ordinal 1) and nsis_custom_ui
# (ordinal 2) by their plain names.
# Usage: check-dll-interface.sh <i686-w64-mingw32-objdump> <Ternick_NSIS.dll>
set -euo pipefail
dump="$("$1" -p "$2")"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit x86 image"

# "DLL: function" for every import.
imports="$(awk '/^\tDLL Name: /{dll=toupper($3); next}
               dll && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/{print dll ": " $3}
               /^$/{dll=""}' <<<"$dump")"
echo "Imports:"; sed 's/^/  /' <<<"$imports"

others="$(cut -d: -f1 <<<"$imports" | sort -u | grep -vx -e KERNEL32.DLL -e USER32.DLL -e MSVCRT.DLL || true)"
[ -z "$others" ] || fail "imports from $others"
[ "$(grep '^USER32.DLL: ' <<<"$imports" | sort | tr '\n' ' ')" = "USER32.DLL: MessageBoxW USER32.DLL: wsprintfW " ] \
    || fail "USER32 imports other than MessageBoxW and wsprintfW"
for function in CreateToolhelp32Snapshot Process32FirstW Process32NextW CloseHandle GlobalAlloc GlobalFree; do
    grep -qx "KERNEL32.DLL: $function" <<<"$imports" || fail "KERNEL32 $function not imported"
done

# "ordinal name" for every export.
exports="$(awk '/^Ordinal Base/{base=$3}
               /^\[Ordinal\/Name Pointer\] Table/{table=1; next}
               table && /^$/{table=0}
               table{gsub(/[][]/, " "); print base + $1, $2}' <<<"$dump" | sort -n)"
echo "Exports:"; sed 's/^/  /' <<<"$exports"
[ "$exports" = $'1 getDawProcesses\n2 nsis_custom_ui' ] || fail "exports differ"

exit "$failed"
