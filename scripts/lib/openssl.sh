# A static libcrypto for a target Debian ships no OpenSSL for (MinGW, or a
# processor whose packages would clash with the build machine's), built from
# Debian's own openssl source package: the same code, with Debian's patches,
# as the system's libcrypto. Cached per version outside the checkout, in
# $cache/openssl-<target>-<version>, with the link $cache/openssl-<target>
# to the one in use. Sourced by scripts/check-windows and
# scripts/check-architectures, after scripts/lib/common.sh; the script sets
# cache and jobs, defines step, and defines
#   configure_openssl_for TARGET
# which sets openssl_options (Configure's arguments), openssl_folders (make's
# folder variables), openssl_recipe (what a cached build must have been made
# with) and openssl_for (the target's name in messages). It holds the lock
# $cache/openssl.lock while it calls ensure_source_entries and
# ensure_openssl_for.

# deb-src entries for the Debian suites that the machine's own deb entries
# name, when apt knows no openssl source package yet.
ensure_source_entries() {
    # (No grep -q: under pipefail, apt-cache's broken pipe would fail the test.)
    if [ -n "$(apt-cache showsrc --only-source openssl 2>/dev/null | awk '/^Version:/')" ]; then
        return
    fi
    step "adding deb-src entries for the system's Debian suites"
    local list=/etc/apt/sources.list.d/ri3zed-deb-src
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list |
            $sudo tee "$list.list" >/dev/null
    fi
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$list.sources" ] || continue
        # deb822 stanzas, one per paragraph: each Debian one of type deb again
        # as deb-src.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
    done | $sudo tee "$list.sources" >/dev/null
    $sudo apt-get update -qq
}

# Fetches, builds and installs one version of openssl for target into
# prefix; returns non-zero when that version's source cannot be fetched, with
# apt's reason in fetch_error.
build_openssl() {
    local target=$1 version=$2 prefix=$3
    local work
    work=$(mktemp -d "$cache/openssl-work.XXXXXX")
    # apt's sandbox user must be able to write the downloads.
    chmod 755 "$work"
    if ! (cd "$work" && apt-get source -qq openssl="$version" >fetch.log 2>&1); then
        fetch_error=$(grep -m1 '^E:' "$work/fetch.log" || true)
        rm -rf "$work"
        return 1
    fi
    local source
    source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' -print -quit)
    step "building libcrypto $version for $openssl_for (log: $work/build.log)"
    mkdir -p "$work/build"
    # Left by a run that was stopped (the lock is this run's now).
    rm -rf "$prefix.partial"
    if ! (cd "$work/build" &&
        "$source/Configure" "${openssl_options[@]}" --prefix="$prefix.partial" &&
        make -j"$jobs" build_libs "${openssl_folders[@]}" &&
        make install_dev "${openssl_folders[@]}") >"$work/build.log" 2>&1; then
        tail -n 30 "$work/build.log"
        step "building libcrypto $version failed; the log is in $work"
        exit 1
    fi
    printf '%s\n' "$openssl_recipe" >"$prefix.partial/ri3zed-recipe"
    rm -rf "$prefix"
    mv "$prefix.partial" "$prefix"
    rm -rf "$work"
}

# The libcrypto for target, from the cache or built: sets
# openssl_prefix_of[target] and points the link openssl-<target> at it,
# where the toolchain files find it, so that a by-hand build is `cmake
# --preset P && cmake --build --preset P` (or --toolchain F).
# apt's lists often name a newer openssl than the mirror still serves (a
# security update replaced it); that version is passed over with a note, and
# the next one used.
declare -A openssl_prefix_of
openssl_noted=
ensure_openssl_for() {
    local target=$1 version prefix fetch_error unfetchable=() reasons=()
    configure_openssl_for "$target"
    # Newest first: the first version already in the cache or buildable wins.
    for version in $(apt-cache showsrc --only-source openssl | awk '/^Version:/ { print $2 }' | sort -Vru); do
        prefix="$cache/openssl-$target-$version"
        if [ -f "$prefix/lib/libcrypto.a" ] &&
            [ "$(cat "$prefix/ri3zed-recipe" 2>/dev/null)" = "$openssl_recipe" ]; then
            step "libcrypto $version for $openssl_for from the cache"
            break
        fi
        fetch_error=
        if build_openssl "$target" "$version" "$prefix"; then
            break
        fi
        unfetchable+=("$version")
        reasons+=("openssl $version: ${fetch_error:-apt-get source failed}")
        prefix=
    done
    if [ -z "$prefix" ]; then
        for reason in "${reasons[@]}"; do step "$reason"; done >&2
        step "FAILED: no openssl source package could be fetched" >&2
        exit 1
    fi
    if ((${#unfetchable[@]})) && [ "$openssl_noted" != "${unfetchable[*]}" ]; then
        openssl_noted=${unfetchable[*]}
        step "note: using openssl $version, the newest whose source apt can fetch (it lists $openssl_noted as well)"
    fi
    openssl_prefix_of[$target]=$prefix
    # Replaced in one rename, so that a build reading it never finds it gone.
    ln -sfn "${prefix##*/}" "$cache/openssl-$target.new"
    mv -fT "$cache/openssl-$target.new" "$cache/openssl-$target"
}
