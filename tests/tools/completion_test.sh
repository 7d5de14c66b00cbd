#!/bin/bash
# The bash completion of kelt and ZQHVarp, as bash calls it: commands, options of the program
# and of a command, the fixed words of some commands, and nothing where a name is expected.
#   completion_test.sh COMPLETION_DIR PROGRAM_DIR
set -u
dir=$1
export PATH="$2:$PATH" ZQ_TOP
ZQ_TOP=$(mktemp -d)
export ZQ_IPC_PREFIX="kcomp$$_"
trap 'rm -rf "$ZQ_TOP"' EXIT
# shellcheck source=/dev/null
source "$dir/kelt"
# shellcheck source=/dev/null
source "$dir/ZQHVarp"

fails=0
# complete WANT FUNCTION WORDS...: the last word is the one being completed; WANT is one word
# of the answer, or "" for no answer at all.
complete_as() {
    local want=$1 fn=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$fn"
    local got="${COMPREPLY[*]}"
    if [[ -z $want && -n $got ]] || [[ -n $want && " $got " != *" $want "* ]]; then
        echo "FAIL: '$*' completes to '$got', expected '$want'"
        fails=1
    fi
}

complete_as status _kelt kelt statu
complete_as stations _kelt kelt --json stat
complete_as --page _kelt kelt list FCS0101 RC --pa
complete_as --json _kelt kelt tag FIC101 --js
complete_as --version _kelt kelt --ver
complete_as console _kelt kelt access ""
complete_as check _kelt kelt pwfile ""
complete_as "" _kelt kelt find FIC
complete_as publish _zqhvarp ZQHVarp pub
complete_as passwd-line _zqhvarp ZQHVarp passwd
complete_as --switch _zqhvarp ZQHVarp reload DIR --sw
complete_as --sample _zqhvarp ZQHVarp build --sa
complete_as --version _zqhvarp ZQHVarp --ver
exit $fails
