#!/usr/bin/env bash
# Installs the Debian 12 packages the desk builds and tests with. Idempotent:
# when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ccache mold pkg-config git python3
  clang libclang-rt-dev
  libimgui-dev libglfw3-dev libgl-dev
  libsqlite3-dev nlohmann-json3-dev libssl-dev libstb-dev libarchive-dev
  libsimdjson-dev libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  fonts-dejavu-core tzdata
  libx11-dev xvfb xauth
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
)
backports_packages=(libcurl4-openssl-dev)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The desk is built against libcurl 8, which bookworm only has in backports.
curl_version=$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev 2>/dev/null || true)
need_curl=1
if [ -n "$curl_version" ] && dpkg --compare-versions "$curl_version" ge 8; then need_curl=0; fi

if [ ${#missing[@]} -eq 0 ] && [ $need_curl -eq 0 ]; then
  exit 0
fi

# Backports come from the mirror that already serves bookworm here, so a
# machine behind its own mirror or proxy keeps using it.
backports_list=/etc/apt/sources.list.d/bookworm-backports.sources
if [ $need_curl -eq 1 ] && [ ! -f "$backports_list" ]; then
  entry=$("$(dirname "$0")/backports-source.sh" /etc/apt/sources.list /etc/apt/sources.list.d/*)
  if [ -n "$entry" ]; then
    printf '%s\n' "$entry" | "${sudo_cmd[@]}" tee "$backports_list" >/dev/null
  fi
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq || true
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_curl -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -t bookworm-backports "${backports_packages[@]}"
fi
