#!/usr/bin/env bash
# Makes an apt repository of Debian packages in OUT, emptied first, in the
# usual layout, with one suite (stable) and one component (main):
#   pool/main/<letter>/<name>/<package>.deb
#   dists/stable/main/binary-<arch>/Packages, Packages.gz   for each package's arch
#   dists/stable/Release                                   their sizes and hashes
# and, signed by the OpenPGP key given, dists/stable/InRelease and
# Release.gpg. The indexes are apt-ftparchive's; Release is dated
# SOURCE_DATE_EPOCH, so that the same packages give the same files.
# A PC takes it with one line in /etc/apt/sources.list.d/:
#   deb [signed-by=KEYRING] file:/srv/s19load stable main
# Usage: dist/apt_repository.sh [--sign-gpg KEY] OUT PACKAGE.deb...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
key=
if [ "${1:-}" = --sign-gpg ]; then
  key=$2
  shift 2
fi
[ $# -ge 2 ] || {
  sed -n '12s/^# //p' "$0" >&2
  exit 2
}
out=$1
shift
export LC_ALL=C.UTF-8 TZ=UTC

rm -rf "$out"
mkdir -p "$out"
archs=()
for deb in "$@"; do
  name=$(dpkg-deb -f "$deb" Package)
  arch=$(dpkg-deb -f "$deb" Architecture)
  pool=pool/main/${name:0:1}/$name
  mkdir -p "$out/$pool"
  cp "$deb" "$out/$pool/"
  [[ " ${archs[*]} " == *" $arch "* ]] || archs+=("$arch")
done
mapfile -t archs < <(printf '%s\n' "${archs[@]}" | sort)

cd "$out"
for arch in "${archs[@]}"; do
  dir=dists/stable/main/binary-$arch
  mkdir -p "$dir"
  apt-ftparchive --arch "$arch" packages pool >"$dir/Packages"
  gzip -9 -n <"$dir/Packages" >"$dir/Packages.gz"
done
date=$(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}")
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=s19load \
  -o APT::FTPArchive::Release::Label=s19load \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Components=main \
  -o "APT::FTPArchive::Release::Architectures=${archs[*]}" \
  -o "APT::FTPArchive::Release::Date=$date" \
  -o "APT::FTPArchive::Release::Description=s19load releases" \
  release dists/stable >Release.new
mv Release.new dists/stable/Release

if [ -n "$key" ]; then
  source "$here/openpgp.sh"
  openpgp_key "$key"
  openpgp_sign clear dists/stable/Release dists/stable/InRelease
  openpgp_sign armor dists/stable/Release dists/stable/Release.gpg
fi
