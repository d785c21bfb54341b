#!/bin/sh
# sh windows_cache.sh WHAT SOURCE_ROOT CACHE_ROOT
# Builds a library for Windows once per machine from Debian's own source package and prints the
# folder it is installed in: WHAT is "qt" (qt6-base: Core, Gui, Widgets, Network, Test and the
# plugins QLR loads, as DLLs), "openssl" (static libcrypto and libssl) or "httplib" (the
# single-header cpp-httplib of the Windows test programs). The result is kept in
# CACHE_ROOT/KEY, where KEY names the package, the version of the build machine's matching
# package and a hash of the build's options, the cross compiler and the toolchain file, so any
# build folder, clean clone or CI run on this machine takes it as it is.
#
# A build runs under a lock (CACHE_ROOT/KEY.lock): several build folders configuring at once wait
# for one build instead of starting their own. It is installed into a folder beside its place and
# renamed there when complete, so a half-finished build never counts as cached.
set -eu
what=$1
source_root=$2
cache_root=$3

fail() {
    echo "windows_cache.sh: $*" >&2
    exit 1
}

command -v flock >/dev/null || fail "flock not found (util-linux)"
mingw_cc=x86_64-w64-mingw32-gcc-posix
mingw_cxx=x86_64-w64-mingw32-g++-posix
command -v $mingw_cxx >/dev/null || fail "$mingw_cxx not found"
toolchain=$source_root/cmake/mingw-w64-x86_64.cmake
jobs=${QLR_WINDOWS_CACHE_JOBS:-$(nproc)}
# Leaves room for the rest of the machine on a big one.
[ "$jobs" -gt 10 ] && jobs=10

package_version() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || fail "$1 is not installed"
}

case $what in
qt)
    source_package=qt6-base
    # The host tools (moc, rcc, uic) come from the build machine's Qt, which must be the same
    # release as the source.
    host_version=$(package_version qt6-base-dev-tools)
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
    # Debian's source leaves out the tablet header that the Windows platform plugin includes, and
    # 6.4.2's plugin does not build without OpenGL (desktop: the plugin picks it at run time).
    options="-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
 -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF
 -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_system_zlib=OFF
 -DFEATURE_zstd=OFF -DFEATURE_tabletevent=OFF -DINPUT_opengl=desktop -DFEATURE_opengl=ON
 -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$multiarch/cmake"
    ;;
openssl)
    source_package=openssl
    host_version=$(package_version libssl-dev)
    # Only the library, static and without assembler (no tools needed beyond the compiler). The
    # configuration folder compiled into it is one that only an administrator can write, never
    # the build machine's path, which any Windows user could create.
    openssldir="C:/Program Files/Common Files/SSL"
    options="mingw64 no-shared no-asm no-tests no-engine no-module no-legacy no-dso no-ui-console
 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix --libdir=lib"
    ;;
httplib)
    # Debian ships cpp-httplib compiled for Linux; the upstream single header in its source
    # serves the Windows test programs.
    source_package=cpp-httplib
    host_version=$(package_version libcpp-httplib-dev)
    options="header only"
    ;;
*)
    fail "unknown library $what (qt, openssl or httplib)"
    ;;
esac

hash=$(
    {
        echo "$options${openssldir:-}"
        $mingw_cxx --version | head -n 1
        cat "$toolchain"
    } | sha256sum | cut -c1-12
)
key=$source_package-$host_version-$hash
final=$cache_root/$key
mkdir -p "$cache_root"

if [ -f "$final/qlr-cache-complete" ]; then
    echo "$final"
    exit 0
fi

exec 9>"$final.lock"
if ! flock -n 9; then
    echo "windows_cache.sh: waiting for another build of $key" >&2
    flock 9
fi
# Whoever held the lock may have finished it.
if [ -f "$final/qlr-cache-complete" ]; then
    echo "$final"
    exit 0
fi

work=$final.work
rm -rf "$work" "$final"
mkdir -p "$work"
echo "windows_cache.sh: building $key in $work (log: $work/build.log)" >&2
start=$(date +%s)
set +e
(
    set -e
    sh "$source_root/cmake/debian_source.sh" "$source_package" "$work"
    src_version=$(cat "$work/source/debian-source-version")
    # Qt's host tools and its source must be the same upstream release (6.4.2 with 6.4.2).
    [ "$what" != qt ] || [ "${src_version%%+*}" = "${host_version%%+*}" ] ||
        fail "Debian's $source_package source is $src_version, the installed $host_version: upgrade the packages"
    case $what in
    qt)
        # shellcheck disable=SC2086 # options are words
        cmake -S "$work/source" -B "$work/build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_INSTALL_PREFIX="$final" $options
        cmake --build "$work/build" -j "$jobs"
        DESTDIR="$work/stage" cmake --install "$work/build"
        ;;
    openssl)
        cd "$work/source"
        # shellcheck disable=SC2086
        ./Configure $options --openssldir="$openssldir" --prefix="$final"
        make -j "$jobs" build_libs
        make DESTDIR="$work/stage" install_dev
        cd - >/dev/null
        ;;
    httplib)
        mkdir -p "$work/stage$final/include"
        cp "$work/source/httplib.h" "$work/stage$final/include/"
        ;;
    esac
    echo "$src_version" >"$work/stage$final/debian-source-version"
    end=$(date +%s)
    echo "built in $((end - start)) s with $jobs jobs" >"$work/stage$final/qlr-cache-complete"
) >"$work/build.log" 2>&1
built=$?
set -e
if [ $built != 0 ]; then
    tail -n 20 "$work/build.log" >&2
    fail "building $key failed (the whole log is in $work/build.log)"
fi
mv "$work/stage$final" "$final"
rm -rf "$work"
echo "windows_cache.sh: $key built in $(($(date +%s) - start)) s" >&2
echo "$final"
