#!/bin/sh
# Installs the Debian packages the project needs when they are missing.
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1; then
  echo "installing:$missing"
  apt-get update -qq >/dev/null && \
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null || {
      echo "apt-get could not install:$missing"; exit 1; }
else
  echo "missing Debian packages:$missing"
  echo "install them as root with:  apt-get install$missing"
  exit 1
fi
