#!/usr/bin/env bash
# The Debian package: built by scripts/package, unpacked into a scratch root with dpkg -x; its units
# checked with systemd-analyze verify, its binaries stripped, its dependencies the runtime packages,
# the installed arbi-host finding its plug-in, and (as root) the sysusers and tmpfiles rules applied
# inside the scratch root.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package_deb: FAIL: $*" >&2
  exit 1
}
for tool in dpkg-deb readelf systemd-analyze; do
  command -v "$tool" >/dev/null || fail "no $tool (scripts/setup installs it)"
done

echo "package_deb: building the package"
deb=$("$root/scripts/package" "${ARBI_PACKAGE_BUILD:-$root/build-package}" | tail -n 1)
[ -f "$deb" ] || fail "scripts/package gave no .deb ($deb)"
scratch=$work/root
dpkg -x "$deb" "$scratch"

echo "package_deb: contents"
for f in usr/bin/arbi-host usr/bin/quote-feed usr/bin/dbgate-passwd usr/lib/libarbimonitor.so usr/lib/libdbgate.so \
  usr/lib/libmsgkit.so usr/lib/libquotelink.so usr/lib/libvantix.so usr/lib/systemd/system/arbimonitor.service \
  usr/lib/systemd/system/arbimonitor-quote-feed.service usr/lib/tmpfiles.d/arbimonitor.conf \
  usr/lib/sysusers.d/arbimonitor.conf usr/share/arbimonitor/examples/if-config.xml.example \
  usr/share/arbimonitor/web/index.html usr/share/arbimonitor/schema.sql; do
  [ -e "$scratch/$f" ] || fail "the package lacks /$f"
done
for f in "$scratch"/usr/bin/* "$scratch"/usr/lib/*.so; do
  readelf -S "$f" | grep -qE '\.symtab|\.debug_info' && fail "$(basename "$f") is not stripped"
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in libc6 libstdc++6 libsqlite3-0 libpq5 libssl3 libquantlib0v5; do
  echo "$depends" | grep -q "$p" || fail "Depends lacks $p: $depends"
done
grep -q "Wants=network-online.target" "$scratch/usr/lib/systemd/system/arbimonitor.service" || fail "server unit: no Wants"
grep -q "After=network-online.target" "$scratch/usr/lib/systemd/system/arbimonitor-quote-feed.service" ||
  fail "quote feed unit: no After"
grep -q "^ExecStart=/usr/bin/arbi-host serve" "$scratch/usr/lib/systemd/system/arbimonitor.service" ||
  fail "server unit: ExecStart is not the packaged arbi-host"

echo "package_deb: systemd-analyze verify"
# The units name /usr/bin; here the binaries are in the scratch root, so the copies checked point there.
mkdir -p "$work/units"
for unit in "$scratch"/usr/lib/systemd/system/*.service; do
  sed "s|=/usr/bin/|=$scratch/usr/bin/|" "$unit" >"$work/units/$(basename "$unit")"
done
out=$(systemd-analyze verify "$work"/units/*.service 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify has warnings: $out"

echo "package_deb: the installed arbi-host"
version=$("$scratch/usr/bin/arbi-host" --version) || fail "arbi-host --version"
echo "$version" | grep -q "^# plug-in: libarbimonitor.so " || fail "the installed arbi-host finds no plug-in: $version"
"$scratch/usr/bin/quote-feed" --version | grep -q "^quote-feed " || fail "quote-feed --version"

if [ "$(id -u)" -eq 0 ]; then
  echo "package_deb: sysusers and tmpfiles in the scratch root"
  mkdir -p "$scratch/etc"
  touch "$scratch/etc/passwd" "$scratch/etc/group" "$scratch/etc/shadow" "$scratch/etc/gshadow"
  systemd-sysusers --root="$scratch" "$scratch/usr/lib/sysusers.d/arbimonitor.conf" >/dev/null 2>&1 || fail "systemd-sysusers"
  grep -q "^arbi:" "$scratch/etc/passwd" || fail "no arbi user"
  systemd-tmpfiles --root="$scratch" --create "$scratch/usr/lib/tmpfiles.d/arbimonitor.conf" || fail "systemd-tmpfiles"
  for d in var/lib/arbimonitor var/log/arbimonitor etc/arbimonitor; do
    [ -d "$scratch/$d" ] || fail "tmpfiles made no /$d"
  done
else
  echo "package_deb: not root: the sysusers and tmpfiles rules are not applied"
fi
echo "package_deb: passed ($(basename "$deb"), $(du -k "$deb" | cut -f1) KB)"
