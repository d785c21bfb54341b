#!/usr/bin/env bash
# Builds the Debian package quillary-qlr_VERSION_ARCH.deb from the built programs:
#   bash scripts/package.sh [--build-dir DIR] [--out DIR]
# Without --build-dir it builds build/ first (as the README's commands do) and packages that; with
# it the given build is packaged as it stands. The package lands in --out (the build folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps.sh"
source "$here/build.sh"

build_dir=
out_dir=
while [ $# -gt 0 ]; do
    case $1 in
    --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
    --out) mkdir -p "$2"; out_dir=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: bash scripts/package.sh [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
    esac
done
if [ -z "$build_dir" ]; then
    qlr_install "${QLR_BUILD_PACKAGES[@]}" "${QLR_PACKAGE_PACKAGES[@]}"
    qlr_build
    build_dir=$QLR_BUILD
fi
out_dir=${out_dir:-$build_dir}
packaging=$QLR_ROOT/packaging/debian

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: $build_dir is not a configured build folder" >&2; exit 1; }
# The package's own history must name the version it packages.
changelog_version=$(sed -n '1s/^quillary-qlr (\([^)]*\)).*/\1/p' "$packaging/changelog")
if [ "$changelog_version" != "$version" ]; then
    echo "package.sh: packaging/debian/changelog starts with version '$changelog_version', the build is $version" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$out_dir/quillary-qlr_${version}_${arch}.deb

work=$(mktemp -d "$out_dir/.package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
DESTDIR=$stage cmake --install "$build_dir" --prefix /usr >/dev/null

# What Debian's helpers would do: strip the programs, compress the manual pages, add the
# copyright and the changelog, and give every file the usual permissions.
elves=()
while IFS= read -r -d '' f; do
    if head -c 4 "$f" | grep -q $'^\x7fELF'; then elves+=("$f"); fi
done < <(find "$stage" -type f -print0)
strip --remove-section=.comment --remove-section=.note "${elves[@]}"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "${elves[@]}"

man=$stage/usr/share/man/man1
for page in "$man"/*; do
    if [ -L "$page" ]; then
        ln -s "$(readlink "$page").gz" "$page.gz"
        rm "$page"
    else
        gzip -9n "$page"
    fi
done
doc=$stage/usr/share/doc/quillary-qlr
mkdir -p "$doc"
install -m 0644 "$packaging/copyright" "$doc/copyright"
gzip -9nc "$packaging/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -D -m 0644 "$packaging/lintian-overrides" "$stage/usr/share/lintian/overrides/quillary-qlr"

# The libraries the programs link, with the versions they need, as dpkg-shlibdeps finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: quillary-qlr\n\nPackage: quillary-qlr\nArchitecture: any\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]/#/-e}" 2>"$work/shlibdeps.log") || {
    cat "$work/shlibdeps.log" >&2
    exit 1
}
depends=${shlibs#shlibs:Depends=}
# HTTPS downloads need the trusted certificates, which libcurl only recommends.
depends="$depends, ca-certificates"
# What the program runs or reads at run time: yt-dlp and ffmpeg for videos, xdg-open for folders,
# Qt's translations and the fonts of the catalogue's scripts.
recommends=$(printf '%s, ' "${QLR_RUN_PACKAGES[@]}")
recommends=${recommends%, }

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$stage/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    -e "s/@DEPENDS@/$depends/" -e "s/@RECOMMENDS@/$recommends/" "$packaging/control.in" >"$stage/DEBIAN/control"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
