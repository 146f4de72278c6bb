#!/usr/bin/env bash
# Installs the Debian packages that the given job needs, when any is missing.
# As root it runs apt-get; otherwise it prints the exact command and stops.
#   tools/setup-deps.sh build|run|test|bench|windows ...
set -euo pipefail

packages=()
for job in "$@"; do
    case "$job" in
        build) packages+=(cmake ninja-build g++ make qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev libssl-dev libzip-dev pkg-config fonts-liberation fonts-comic-neue) ;;
        run) packages+=(xvfb xauth python3 minisign) ;;
        test) packages+=(python3 minisign openssl squid tinyproxy nginx-light clang-format util-linux iproute2 curl xvfb xauth openbox x11-utils xdotool dpkg-dev file lintian) ;;
        bench) packages+=(nginx-light curl python3 minisign zsync zip g++-mingw-w64-x86-64) ;;
        windows) packages+=(g++-mingw-w64-x86-64 wine wine64 libz-mingw-w64-dev dpkg-dev file autoconf automake libtool ninja-build qt6-base-dev-tools xvfb xauth xdotool x11-utils xclip python3) ;;
        *) echo "setup-deps: unknown job '$job'" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Vantrel needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
