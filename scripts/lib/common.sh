# What the scripts in scripts/ share; each sources it:
#   source "$(dirname "$0")/lib/common.sh"
# A script that uses quietly defines step (its one-line report, "NAME: ...")
# and may define fail; quietly_i386 needs step as well.

# sudo: the prefix of a command that needs root, empty when the script runs
# as root.
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

# quietly COMMAND...: runs COMMAND with its output in the file $log (which the
# script sets), and shows that output only when COMMAND fails; the script
# then stops, through its fail when it has one, else with
# "NAME: FAILED: COMMAND" on standard error and exit status 1.
quietly() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        if declare -F fail >/dev/null; then
            fail "$*"
        fi
        step "FAILED: $*" >&2
        exit 1
    fi
}

# add_i386_architecture [WHY]: adds the i386 architecture to dpkg (and
# updates apt's lists) when dpkg does not know it yet, saying so as
# "adding the i386 architecture WHY".
add_i386_architecture() {
    if [[ " $(dpkg --print-foreign-architectures | tr '\n' ' ') " != *" i386 "* ]]; then
        step "adding the i386 architecture${1:+ $1}"
        $sudo dpkg --add-architecture i386
        $sudo apt-get update -qq
    fi
}
