#!/bin/sh
# sh debian_source.sh PACKAGE DEST
# Fetches one Debian source package with apt's own source download and unpacks it (Debian's
# patches applied) into DEST/source. The machine's apt set-up is left as it is: the sources list
# (deb-src lines for this machine's own release and mirrors), the package lists and the cache are
# private to DEST/apt. apt checks the signed release files and every file's hash as usual.
set -eu
package=$1
dest=$2

fail() {
    echo "$*" >&2
    exit 1
}

command -v apt-get >/dev/null || fail "apt-get not found"
command -v dpkg-source >/dev/null || fail "dpkg-source not found (install dpkg-dev)"
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "no VERSION_CODENAME in /etc/os-release"

apt_dir=$dest/apt
rm -rf "$apt_dir" "$dest/source"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
    "$apt_dir/download"

# The mirrors this machine installs its packages from, for its release and that release's
# updates and security fixes (not backports: the package must be the release's own). A suite
# named "stable" and the like is known by its code name once its lists have been fetched.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options=
[ -r "$keyring" ] && options="[signed-by=$keyring] "
# shellcheck disable=SC2016 # apt's own placeholders
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(CODENAME)' 'Identifier: Packages' |
    awk -v c="$codename" -v o="$options" '
        function ours(s) { return s == c || s == c "-updates" || s == c "-security" }
        $3 == "main" && (ours($2) || ours($4)) { print "deb-src " o $1 " " $2 " main" }' |
    sort -u >"$apt_dir/sources.list"
[ -s "$apt_dir/sources.list" ] || fail "no Debian mirror for $codename in this machine's apt sources"

set -- -q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State="$apt_dir" -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
apt-get "$@" update
# apt reports a mirror it cannot reach as a warning only.
ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1 ||
    fail "the source package lists could not be fetched from this machine's Debian mirrors (no network?)"
# As root apt downloads as its own user, which must be able to write there.
if [ "$(id -u)" = 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$apt_dir/download"
fi
(cd "$apt_dir/download" && apt-get "$@" source --download-only --only-source "$package")

# Unpacked beside the download and moved into place, so that a half-unpacked tree never counts
# as fetched.
(
    cd "$apt_dir/download"
    dpkg-source -x ./*.dsc unpacked
    sed -n 's/^Version: //p' ./*.dsc >unpacked/debian-source-version
)
mv "$apt_dir/download/unpacked" "$dest/source"
rm -rf "$apt_dir"
