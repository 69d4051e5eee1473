#!/usr/bin/env bash
# Cross-builds the Windows programs (Release, stripped, static) and writes
# into build-package-windows/ (or $PACKAGE_BUILD_DIR):
#   s19load-<version>-windows-x64.zip        one folder with the programs,
#                                            README.txt, LICENSE.txt, examples\
#   s19load-<version>-windows-x64-setup.exe  the same as a setup program (NSIS)
# --sign-windows FILE.p12, first, signs every program, the setup program and
# its uninstaller with that certificate (password in RELEASE_P12_PASSWORD;
# dist/sign_windows.sh).
# The files' times in both are SOURCE_DATE_EPOCH, else the commit's time
# (else CMakeLists.txt's), so that two builds of one commit give the same
# bytes. $out/setup.nsh is what makensis was given about this build, to make
# the setup program again (makensis -DSETTINGS=... packaging/windows/s19load.nsi).
# The options are checked before anything is installed or removed.
set -euo pipefail
p12=
if [ "${1:-}" = --sign-windows ]; then
  [ -n "${2:-}" ] || {
    echo "package-windows.sh: --sign-windows needs a FILE.p12" >&2
    exit 2
  }
  p12=$(realpath -m -- "$2")
  shift 2
fi
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
Usage: scripts/package-windows.sh [--sign-windows FILE.p12] [-DSETTING=VALUE]...
Builds the Windows zip and setup program into build-package-windows/ (or
$PACKAGE_BUILD_DIR), emptied first. The settings, defaults in brackets:

  -DSERIAL_PORT1_DEVICE=COMn  port 1: loadall1, loadusr1 [COM1]
  -DSERIAL_PORT2_DEVICE=COMn  port 2: loadall2, loadusr2 [COM2]
  -DPAUSE_TICK_NS=N           nanoseconds per pause loop iteration, 0 for no
                              pauses [1000]
  --sign-windows FILE.p12     first: sign the programs, the setup program
                              and its uninstaller (the password in
                              RELEASE_P12_PASSWORD)
  -h, --help                  this text

For example:
  scripts/package-windows.sh -DSERIAL_PORT1_DEVICE=COM5
More in docs/building.md.
TEXT
}
refuse() {
  echo "package-windows.sh: $*" >&2
  echo "package-windows.sh: nothing done; scripts/package-windows.sh --help lists the options" >&2
  exit 2
}
settings="SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE, PAUSE_TICK_NS"
cmake_options=()
while (($#)); do
  case $1 in
  -h | --help)
    usage
    exit 0
    ;;
  -D)
    (($# > 1)) || refuse "-D needs SETTING=VALUE"
    cmake_options+=("-D$2")
    shift
    ;;
  -D*) cmake_options+=("$1") ;;
  *) refuse "unknown option \"$1\"" ;;
  esac
  shift
done
source scripts/packages.sh
check_settings "$settings" "the Windows programs" "${cmake_options[@]}"
out=${PACKAGE_BUILD_DIR:-build-package-windows}
[[ "$out" == /* ]] || out=$PWD/$out

install_missing_packages "${WINDOWS_PACKAGING_PACKAGES[@]}"
if [ -n "$p12" ]; then
  install_missing_packages "${SIGNING_PACKAGES[@]}"
  SIGN_WINDOWS_NAME=package-windows.sh dist/sign_windows.sh --check "$p12"
fi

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
  "${cmake_options[@]}"
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=s19load-$version-windows-x64
cmake --install "$build" --prefix "$out/$name"
sign() { [ -z "$p12" ] || dist/sign_windows.sh "$p12" "$@"; }
sign "$out/$name"/*.exe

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

# The setup program: the same files, but the README.txt of an installed copy,
# and the PATH helper. makensis keeps each file's time: all get the one.
files=$out/setup-files
mkdir -p "$files"
cp "$build/packaging/windows/path_entry.exe" "$build/packaging/windows/run_in_folder.exe" "$files/"
# They run on the PC too, where a policy may admit only signed programs.
sign "$files/path_entry.exe"
sign "$files/run_in_folder.exe"
cp "$build/packaging/windows/README-setup.txt" "$files/README.txt"
find "$out/$name" "$files" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
port() { sed -n "s/^SERIAL_PORT$1_DEVICE:[A-Z]*=//p" "$build/CMakeCache.txt"; }
python3 - "$out/$name" "$files" "$version" "$(port 1)" "$(port 2)" \
  "$out/$name-setup.exe" "$p12" >"$out/setup.nsh" <<'PY'
import os, sys
stage, files, version, port1, port2, outfile, sign = sys.argv[1:]
def quoted(path):  # a path as an NSIS string
    return '"' + os.path.abspath(path).replace("$", "$$") + '"'
print(f'!ifndef VERSION\n!define VERSION "{version}"\n!endif')
print(f'!define PORT1 "{port1}"\n!define PORT2 "{port2}"')
print(f"!define PATH_ENTRY {quoted(os.path.join(files, 'path_entry.exe'))}")
print(f"!define RUN_IN_FOLDER {quoted(os.path.join(files, 'run_in_folder.exe'))}")
print(f"!ifndef OUTFILE\n!define OUTFILE {quoted(outfile)}\n!endif")
if sign:  # the signing command comes from the environment (SIGN_WINDOWS)
    print("!define SIGN")
installed, size = [], 0
for root, dirs, names in os.walk(stage):
    rel = os.path.relpath(root, stage)
    folder = "" if rel == "." else "\\" + rel.replace(os.sep, "\\")
    installed.append((folder, root, sorted(names)))
installed.sort()
install, remove = [], []
for folder, root, names in installed:
    install.append(f'  SetOutPath "$INSTDIR{folder}"')
    for n in names:
        # The installed copy's own README.txt.
        source = os.path.join(files if root == stage and n == "README.txt" else root, n)
        size += os.path.getsize(source)
        install.append(f'  File "/oname={n}" {quoted(source)}')
        remove.append(f'  Delete "$INSTDIR{folder}\\{n}"')
    if folder:
        remove.append(f'  RMDir "$INSTDIR{folder}"')
# The uninstaller, whose size is not known here, counts as 100 KB.
print(f"!define SIZE_KB {(size + 1023) // 1024 + 100}")
print("!macro INSTALL_FILES", *install, "!macroend", sep="\n")
# Folders last, each once emptied.
print("!macro REMOVE_FILES", *[l for l in remove if "Delete" in l],
      *reversed([l for l in remove if "RMDir" in l]), "!macroend", sep="\n")
PY
# Unicode and the 64-bit stub: a 64-bit program like the rest. makensis
# signs the uninstaller before it packs it, and then the setup program.
export SIGN_WINDOWS=$PWD/dist/sign_windows.sh SIGN_WINDOWS_P12=$p12
makensis -V2 -INPUTCHARSET UTF8 "-DSETTINGS=$out/setup.nsh" packaging/windows/s19load.nsi
ls "$out/$name.zip" "$out/$name-setup.exe"
