#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian. Sourced by run.sh and test.sh.
# As root the missing packages are installed with apt-get; otherwise the exact command is printed.
set -euo pipefail

QLR_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
    libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev qtkeychain-qt6-dev)
# Qt's own translations (its buttons and standard dialogs) and fonts for the Japanese, Chinese,
# Korean and Hindi texts of the catalogue.
QLR_RUN_PACKAGES=(yt-dlp ffmpeg xdg-utils fonts-dejavu-core qt6-translations-l10n
    fonts-ipafont-gothic fonts-wqy-microhei fonts-lohit-deva)
# scripts/package.sh builds the Debian package with dpkg-dev's tools.
QLR_PACKAGE_PACKAGES=(dpkg-dev)
# dpkg-dev unpacks Debian's curl source package for the Windows engine; wine's TLS needs GnuTLS,
# which wine only recommends. lintian, desktop-file-utils and appstream check the Debian package;
# e2fsprogs makes the small disk that the engine's full-disk case fills; the credential store is
# tested against a real Secret Service (gnome-keyring) on a private session bus (dbus-daemon);
# xwininfo (x11-utils) finds the window and tray icon of QLR.exe under wine; makensis (nsis) builds
# the Windows installer, and xdotool answers the update's dialog in its test under wine.
QLR_TEST_PACKAGES=(xvfb xauth trayer imagemagick openssl ca-certificates curl
    g++-mingw-w64-x86-64-posix wine wine64 libgnutls30 dpkg-dev chromium nodejs firefox-esr
    lintian desktop-file-utils appstream e2fsprogs dbus-daemon gnome-keyring x11-utils nsis xdotool)
# npm installs web-ext for the Firefox test; a Node.js from elsewhere brings its own npm, which
# Debian's npm package would conflict with.
command -v npm >/dev/null 2>&1 || QLR_TEST_PACKAGES+=(npm)

qlr_missing_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    echo "${missing[@]:-}"
}

qlr_install() {
    local missing
    missing=$(qlr_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing: $missing"
        export DEBIAN_FRONTEND=noninteractive
        # An old or empty package list finds nothing; refresh it once.
        apt-get update -qq || true
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get install $missing"
        exit 1
    fi
}
