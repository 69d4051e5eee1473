#!/usr/bin/env bash
# Cross-builds the Windows programs (Release, stripped, static) and writes
# build-package-windows/s19load-<version>-windows-x64.zip (or into
# $PACKAGE_BUILD_DIR): one folder with the programs, README.txt, LICENSE.txt
# and examples\. Options are passed to CMake:
#   scripts/package-windows.sh -DSERIAL_PORT1_DEVICE=COM5
# The files' times in the zip are SOURCE_DATE_EPOCH, else the commit's time
# (else CMakeLists.txt's), so that two builds of one commit give the same zip.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${PACKAGE_BUILD_DIR:-build-package-windows}

source scripts/packages.sh
install_missing_packages "${WINDOWS_PACKAGING_PACKAGES[@]}"

source_date_epoch

rm -rf "$out"
mkdir -p "$out"
build=$out/build
# The top CMakeLists.txt maps the source and build folders out of what is
# compiled (CMAKE_CXX_FLAGS would split a folder at its spaces). Stripped by
# the linker: strip would write the time of day into the header.
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/windows.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
  -DBUILD_TESTING=OFF \
  "$@"
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=s19load-$version-windows-x64
cmake --install "$build" --prefix "$out/$name"

# Members in name order, directories first within their folder, with one
# time and fixed attributes; deflated by Python's zlib.
python3 - "$out" "$name" "$SOURCE_DATE_EPOCH" <<'PY'
import os, sys, time, zipfile
out, name, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot hold a time before 1980
entries = []
for root, dirs, files in os.walk(os.path.join(out, name)):
    rel = os.path.relpath(root, out).replace(os.sep, "/")
    entries.append(rel + "/")
    entries += [f"{rel}/{f}" for f in files]
with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w") as z:
    for entry in sorted(entries):
        info = zipfile.ZipInfo(entry, stamp)
        info.create_system = 0  # MS-DOS attributes, as Windows' own zips
        if entry.endswith("/"):
            info.external_attr = 0x10
            z.writestr(info, b"")
        else:
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0x20
            with open(os.path.join(out, entry), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
PY
ls "$out/$name.zip"
