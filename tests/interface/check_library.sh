#!/bin/bash
# Checks the shipped library: "needed" that it needs only the C library,
# "exports" that it exports exactly the public functions and data objects
# and the scanner's and parser's entry points.
set -eu
what=$1
lib=$2
NM=${NM:-nm}
READELF=${READELF:-readelf}
case $what in
needed)
    needed=$("$READELF" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    soname=$("$READELF" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libzqinterpreter.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
    [ "$needed" = "libc.so.6" ] || { echo "NEEDED entries: $needed"; exit 1; }
    ;;
exports)
    expected="ZQ_Interpreter_ClearVariables ZQ_Interpreter_Create ZQ_Interpreter_Destroy
ZQ_Interpreter_LookupDBField ZQ_Interpreter_Run ZQ_Interpreter_SetLanguage ZQ_Interpreter_SetVariable
bufStartIndex htmlDB htmlFallbackDB inpr logfileBuf logfileFd varValue
vexlo__create_buffer vexlo__delete_buffer vexlo__flex_debug vexlo__flush_buffer vexlo__scan_buffer
vexlo__scan_bytes vexlo__scan_string vexlo__switch_to_buffer vexlo_alloc vexlo_char vexlo_error vexlo_free
vexlo_get_debug vexlo_get_in vexlo_get_leng vexlo_get_lineno vexlo_get_out vexlo_get_text vexlo_in
vexlo_leng vexlo_lex vexlo_lex_destroy vexlo_lineno vexlo_lloc vexlo_lval vexlo_nerrs vexlo_out
vexlo_parse vexlo_pop_buffer_state vexlo_push_buffer_state vexlo_realloc vexlo_restart vexlo_set_debug
vexlo_set_in vexlo_set_lineno vexlo_set_out vexlo_text vexlo_wrap"
    want=$(echo $expected | tr ' ' '\n' | sort)
    have=$("$NM" -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_init$\|^_fini$\|^__odr_asan\.' | sort)
    if [ "$want" != "$have" ]; then
        echo "exported symbols differ (< expected, > found):"
        diff <(echo "$want") <(echo "$have") || true
        exit 1
    fi
    ;;
esac
echo ok
