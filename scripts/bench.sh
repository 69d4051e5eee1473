#!/usr/bin/env bash
# Builds the programs and the benchmarks, runs the core's micro-benchmark
# briefly, then measures the programs as whole processes and prints one
# table: each figure as a ratio measured in this run, against its goal.
# Exits 1 when a row misses its goal, after the whole table, naming it, and
# at once when a measurement fails to run or gives nothing.
# Usage: scripts/bench.sh [--runs N] [--doc] [--quick] [build directory, default build-bench]
# With --runs N the bench measures N times: the table is the first run's,
# and beside each figure stands its range over all N. With --doc the output
# also replaces the measured table in docs/performance.md. With --quick
# every measurement runs once on small inputs, in the build folder as it
# is (nothing is built), and no goal is judged: the suite's check that
# the bench still runs.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
runs=1
build="build-bench"
doc=""
quick=false
while [ $# -gt 0 ]; do
  case $1 in
  --runs)
    runs=${2:-}
    shift 2 || true
    ;;
  --doc)
    doc=docs/performance.md
    shift
    ;;
  --quick)
    quick=true
    shift
    ;;
  *)
    build=$1
    shift
    ;;
  esac
done
if $quick && { [ -n "$doc" ] || [ "$runs" != 1 ]; }; then
  echo "bench.sh: --quick judges nothing: not with --doc or --runs" >&2
  exit 2
fi
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "bench.sh: --runs takes a count of 1 or more" >&2
  exit 2
fi
# Set for the later runs of --runs: each row's measured value goes there,
# one a line, and nothing is printed.
values_to=${BENCH_VALUES_TO:-}
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M')

# What the whole build needs (the bench builds everything, so that the DOS
# programs are there when the build makes them) and what the bench uses.
source scripts/packages.sh
install_missing_packages "${PACKAGES[@]}"

# The default tick: the pacing figures are about the programs as shipped.
if ! $quick; then
  cmake -S . -B "$build" -DPAUSE_TICK_NS=1000 >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
bin=$build/bench
# How much of each input: the bench's, or --quick's small ones.
size() { if $quick; then echo "$2"; else echo "$1"; fi; }

# A measurement's output; the bench ends, naming it, when it fails or
# prints nothing: a figure computed from nothing would pass for one.
measure() { # what, command...
  local what=$1 out status=0
  shift
  out=$("$@") || status=$?
  if [ "$status" -ne 0 ] || [ -z "$out" ]; then
    echo "bench.sh: the measurement of $what failed (status $status${out:+, printed \"$out\"})" >&2
    exit 1
  fi
  printf '%s\n' "$out"
}

work=$(mktemp -d)
# Busy processes of the bench's own, one per core but one, for the rows
# measured beside them; ended with the bench whatever happens.
busy=()
start_busy() {
  local i
  for ((i = 0; i < busy_count; i++)); do
    (while :; do :; done) &
    busy+=($!)
  done
}
stop_busy() {
  if ((${#busy[@]} > 0)); then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
  busy=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

# 2.5 KB of data for the line (about 2900 bytes sent), a 64 KB image (about
# 150 KB of text), the same 69 times over (about 10 MB) and about 1 KB.
generate() { # dir, end address
  mkdir -p "$1"
  srec_cat -generate 0 "$2" -repeat-data 0x5A 0xC3 0x01 0xFE 0x7E \
    -execution-start-address 0 -o "$1/temp1.s19"
}
generate "$work/line" "$(size 0x0A00 0x0040)"
generate "$work/convert" "$(size 0x10000 0x1000)"
generate "$work/small" 0x0180
mkdir -p "$work/large"
for _ in $(seq "$(size 69 2)"); do cat "$work/convert/temp1.s19"; done >"$work/large/temp1.s19"
# A capture device is never created by the program.
touch "$work/convert/capture.bin" "$work/small/capture.bin" "$work/large/capture.bin"

# All that is printed from here on, for --doc.
output=$work/output
if [ -z "$values_to" ]; then
  {
    echo "Core on the null platform (characters of S-record text per second):"
    echo
    echo '```'
    core() { "$bin/core_bench" --benchmark_min_time="$(size 0.2 0.01)" 2>/dev/null; }
    measure "the core (core_bench)" core
    echo '```'
    echo
  } | tee "$output"
fi

figures=() goals=() measured=() met=()
row() { # figure, goal, measured, met
  figures+=("$1")
  goals+=("$2")
  measured+=("$3")
  met+=("$4")
}
# Whether low <= value <= high.
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { print (v >= lo && v <= hi) ? "yes" : "no" }'; }

CHARACTER_NS=1041667 # 9600 8N1, rounded up as the programs do
CHARACTER_MS=1.042
# The pacing rows twice: on the machine as it is, and beside busy processes
# that leave the programs one core of their own, as a build running beside
# a download would.
busy_count=$(($(nproc) - 1))
# --quick shares the machine with the suite: one is enough to run the rows.
! $quick || busy_count=1
for beside in quiet busy; do
  where="" efficiency_most=1.02
  if [ "$beside" = busy ]; then
    where=", beside $busy_count busy processes"
    efficiency_most=1.03
    start_busy
  fi
  for program in loadusr1 loadall1; do
    # The count through the environment: the program's start reads its
    # arguments as a loader's, which takes none.
    out=$(measure "the pause of $program" env PAUSE_GAP_CALLS="$(size 500 20)" "$bin/pause_gap_$program")
    read -r count pause median p99 _ <<<"$out"
    pause_ms=$(awk -v p="$pause" 'BEGIN { printf "%.3f", p / 1e6 }')
    out=$(measure "$program on a pty" "$bin/bench_run" line "$work/line" "$bin/line/$program")
    read -r bytes took cpu <<<"$out"
    # Each byte takes its character time on the pty (10 bits at 9600 baud),
    # then the pause: the line's real limit.
    ratio=$(awk -v t="$took" -v k="$bytes" -v p="$pause" -v c="$CHARACTER_NS" \
      'BEGIN { printf "%.4f", t / (k * (c + p)) }')
    row "pacing efficiency, $program$where: time for $bytes bytes on a pty / ($bytes x ($CHARACTER_MS + $pause_ms) ms)" \
      "1.00 to $efficiency_most" "$ratio" "$(within "$ratio" 1.00 "$efficiency_most")"
    row "pause of $count ticks, $program$where: median of $(size 500 20) calls / $pause_ms ms" \
      "1.00 to 1.02" "$median" "$(within "$median" 1.00 1.02)"
    row "pause of $count ticks, $program$where: 99th percentile / $pause_ms ms" \
      "1.00 to 1.10" "$p99" "$(within "$p99" 1.00 1.10)"
    # The same run: the pauses and waits sleep, so the CPU is mostly idle.
    share=$(awk -v c="$cpu" -v t="$took" 'BEGIN { printf "%.4f", c / t }')
    most=$([ "$program" = loadusr1 ] && echo 0.15 || echo 0.05)
    row "CPU time over wall time, $program$where: the same run on a pty" \
      "at most $most" "$share" "$(within "$share" 0 "$most")"
  done
  stop_busy
done

out=$(measure "the conversion cost" "$bin/bench_run" compare "$(size 31 1)" "$work/convert" \
  "$bin/capture/loadusr1" -- srec_cat temp1.s19 -o image.bin -binary)
read -r ratio _ <<<"$out"
row "conversion cost: capture build sending a $(size "64 KB" "4 KB") image / srec_cat to binary, median of $(size 31 1)" \
  "at most 0.50" "$ratio" "$(within "$ratio" 0 0.50)"

peaks=$(size 5 1)
large=$(measure "the peak memory of loadusr1" "$bin/bench_run" peak "$peaks" "$work/large" "$bin/capture/loadusr1")
small=$(measure "the peak memory of loadusr1" "$bin/bench_run" peak "$peaks" "$work/small" "$bin/capture/loadusr1")
ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.4f", a / b }')
row "peak memory: $(size "10 MB" "20 KB") file ($large KB) / 1 KB file ($small KB)" \
  "at most 1.05" "$ratio" "$(within "$ratio" 0 1.05)"

# The streams below are problems by design (too many files, stray bytes,
# overlaps): status 1, a report, is what a good run of linemon gives.
problem_run=(/bin/sh -c '"$0" capture.bin; test $? = 1' "$(realpath "$build/tools/linemon/linemon")")

# linemon on a capture of 30 000 files of one frame each, against one such
# file: what it holds must follow the data, not the number of files. Both
# are not the 3 or 4 files a program sends.
one_file='\0\0\0\0\0\0\0\0\0\0\xA5\x10\x00\x01\xAA'
files=$(size 30000 300)
mkdir -p "$work/linemon_one" "$work/linemon_many"
printf "${one_file}Z" >"$work/linemon_one/capture.bin"
{
  for ((i = 1; i < files; i++)); do printf "${one_file}P"; done
  printf "${one_file}Z"
} >"$work/linemon_many/capture.bin"
many=$(measure "linemon on many files" "$bin/bench_run" peak "$peaks" "$work/linemon_many" "${problem_run[@]}")
one=$(measure "linemon on one file" "$bin/bench_run" peak "$peaks" "$work/linemon_one" "${problem_run[@]}")
ratio=$(awk -v a="$many" -v b="$one" 'BEGIN { printf "%.4f", a / b }')
row "peak memory, linemon: $(printf "%'d" "$files" | tr , ' ') one-frame files ($many KB) / one file ($one KB)" \
  "at most 2" "$ratio" "$(within "$ratio" 0 2)"

# linemon on stray bytes (a monitor left on a line at the wrong speed): a run
# of them is counted and its first bytes quoted, so memory does not follow it.
mkdir -p "$work/stray_large" "$work/stray_small"
head -c "$(size 100000000 1000000)" /dev/zero | tr '\0' 'x' >"$work/stray_large/capture.bin"
head -c "$(size 1000000 10000)" /dev/zero | tr '\0' 'x' >"$work/stray_small/capture.bin"
large=$(measure "linemon on stray bytes" "$bin/bench_run" peak "$peaks" "$work/stray_large" "${problem_run[@]}")
small=$(measure "linemon on stray bytes" "$bin/bench_run" peak "$peaks" "$work/stray_small" "${problem_run[@]}")
ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.4f", a / b }')
row "peak memory, linemon: $(size "100 MB" "1 MB") of stray bytes ($large KB) / $(size "1 MB" "10 KB") ($small KB)" \
  "at most 2" "$ratio" "$(within "$ratio" 0 2)"

# linemon on frames that each overwrite the one before: a file's problems are
# kept up to a bound and counted beyond it, so memory does not follow them.
mkdir -p "$work/overlap_large" "$work/overlap_small"
for size in "large:$(size 4000000 20000)" "small:$(size 200000 1000)"; do
  python3 -c 'import sys; sys.stdout.buffer.write(b"\0" * 10 + b"\xa5\x10\x00\x01\xaa" * int(sys.argv[1]) + b"Z")' \
    "${size#*:}" >"$work/overlap_${size%%:*}/capture.bin"
done
large=$(measure "linemon on overlaps" "$bin/bench_run" peak "$peaks" "$work/overlap_large" "${problem_run[@]}")
small=$(measure "linemon on overlaps" "$bin/bench_run" peak "$peaks" "$work/overlap_small" "${problem_run[@]}")
ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.4f", a / b }')
row "peak memory, linemon: $(size "20 MB" "100 KB") of overlapping frames ($large KB) / $(size "1 MB" "5 KB") ($small KB)" \
  "at most 2" "$ratio" "$(within "$ratio" 0 2)"

# linemon --logic on a logic analyser's capture of a whole 64 KB download of
# loadall1 (about 6 minutes of line), at 1 MHz and at 24 MHz, each as a VCD
# and as a sigrok session: read in less time than the download took on the
# line, and in memory that does not follow the capture's length (against a
# download a tenth as long, the same rule as for the streams above). The
# captures are made here (bench/logic_capture.py, sigrok-cli), never kept.
if command -v sigrok-cli >/dev/null; then
  capture_program=$(realpath "$bin/capture/loadall1")
  for size in "full:$(size 0x10000 0x0400)" "tenth:$(size 0x1999 0x0066)"; do
    dir=$work/logic_${size%%:*}
    generate "$dir" "${size#*:}"
    touch "$dir/capture.bin"
    (cd "$dir" && "$capture_program" >/dev/null)
    python3 bench/logic_capture.py "$dir/capture.bin" 4096 1e6 vcd "$dir/1MHz.vcd" >"$dir/line_s"
    sigrok-cli -i "$dir/1MHz.vcd" -I vcd -o "$dir/1MHz.sr"
    python3 bench/logic_capture.py "$dir/capture.bin" 4096 24e6 sr "$dir/24MHz.sr" >/dev/null
    # As PulseView exports one.
    sigrok-cli -i "$dir/24MHz.sr" -O vcd >"$dir/24MHz.vcd"
  done
  line_s=$(cat "$work/logic_full/line_s")
  bytes=$(stat -c %s "$work/logic_full/capture.bin")
  linemon_path=$(realpath "$build/tools/linemon/linemon")
  for capture in 1MHz.vcd 1MHz.sr 24MHz.vcd 24MHz.sr; do
    kind=VCD
    [[ $capture != *.sr ]] || kind="sigrok session (sigrok-cli's memory with linemon's)"
    start_ns=$(date +%s%N)
    measure "linemon --logic on $capture" "$linemon_path" --logic "$work/logic_full/$capture" --as loadall1 >/dev/null
    took_ns=$(($(date +%s%N) - start_ns))
    ratio=$(awk -v t="$took_ns" -v l="$line_s" 'BEGIN { printf "%.4f", t / 1e9 / l }')
    row "linemon --logic, a $bytes-byte download of loadall1 captured at ${capture%%.*} as a ${kind% (*}: time to read it / the $line_s s it took on the line" \
      "below 1" "$ratio" "$(within "$ratio" 0 0.9999)"
    # A 24 MHz session takes sigrok-cli half a minute to read: one run of each.
    peak_runs=$([ "$capture" = 24MHz.sr ] && echo 1 || echo 3)
    ! $quick || peak_runs=1
    large=$(measure "linemon --logic's memory on $capture" \
      "$bin/bench_run" peak "$peak_runs" "$work/logic_full" "$linemon_path" --logic "$capture" --as loadall1)
    small=$(measure "linemon --logic's memory on $capture" \
      "$bin/bench_run" peak "$peak_runs" "$work/logic_tenth" "$linemon_path" --logic "$capture" --as loadall1)
    ratio=$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.4f", a / b }')
    row "peak memory, linemon --logic at ${capture%%.*} as a $kind: that download ($large KB) / one a tenth as long ($small KB)" \
      "at most 1.05" "$ratio" "$(within "$ratio" 0 1.05)"
  done
else
  row "linemon --logic on captures of a 64 KB download" "as above" "not run (no sigrok-cli)" "-"
fi

for program in loadall1 loadall2 loadusr1 loadusr2; do
  com=$(find "$build" -type f -iname "$program.com" -print -quit)
  if [ -n "$com" ]; then
    size=$(stat -c %s "$com")
    row "DOS program size, $program.com (bytes)" "at most 2560" "$size" "$(within "$size" 0 2560)"
  else
    row "DOS program size, $program.com (bytes)" "at most 2560" "not built" "-"
  fi
done

# The kernel the guest rows ran on, as guest.py records it.
kernel=$(python3 tests/qemu/guest.py kernel "$build/qemu-cache" 2>/dev/null |
  sed -n 's/^kernel: \(.*\) (.*/\1/p') || kernel=""
row "kernel of the QEMU guest (Debian package, version)" "-" "${kernel:-none}" "-"

# The model FT232 in a Linux guest (tests/qemu): the kernel's ftdi_sio on a
# chip that times its 9600-baud wire. The median idle time between bytes
# against the pause; the programs may add up to 1.5 ms to it (the polls of
# the driver's queue, wake-ups, the time the driver takes to report the byte
# taken).
model=$build/tests/qemu/bin/usb_model
# --quick: the short pause only, each boot's run seven times shorter.
model_programs=(loadusr2 loadall2)
! $quick || model_programs=(loadusr2)
model_figures=""
if [ -x "$model" ] && python3 tests/qemu/guest.py kernel "$build/qemu-cache" >/dev/null; then
  model_figures=$(python3 tests/qemu/model_rows.py --figures --boots "$(size 3 1)" \
    --cache "$build/qemu-cache" --bin "$build/tests/qemu/bin" --model "$model" --cases tests/cases \
    "${model_programs[@]}" "${model_programs[@]/#/status-}") || {
    ! $quick || { echo "bench.sh: the measurement on the model FT232 failed" >&2; exit 1; }
    model_figures=""
  }
fi
if [ -n "$model_figures" ]; then
  while read -r program gaps pause_us min_us median_us; do
    # Each boot also names its kernel ("kernel: ..."): not a figure.
    [[ $gaps =~ ^[0-9]+$ ]] || continue
    if [[ $program == status-* ]]; then
      # No goal: what the programs would get by trusting ftdi_sio's line
      # status (tests/qemu/status_sender.cpp), beside their own figures.
      ratio=$(awk -v m="$min_us" -v p="$pause_us" 'BEGIN { printf "%.4f", m / p }')
      label=$(awk -v p="$pause_us" -v m="$min_us" -v d="$median_us" -v n="$gaps" \
        'BEGIN { printf "shortest of %d gaps / %.3f ms (median %.3f ms)", n, p / 1000, d / 1000 }')
      sender="a sender trusting the line status with ${program#status-}'s pause"
      row "idle time between bytes on the model FT232 in QEMU, $sender: $label" \
        "none: shows why adapters are not asked" "$ratio" "-"
      continue
    fi
    ratio=$(awk -v m="$median_us" -v p="$pause_us" 'BEGIN { printf "%.4f", m / p }')
    high=$(awk -v p="$pause_us" 'BEGIN { printf "%.2f", (p + 1500) / p }')
    label=$(awk -v p="$pause_us" -v m="$min_us" -v n="$gaps" \
      'BEGIN { printf "median of %d gaps / %.3f ms (shortest %.3f ms)", n, p / 1000, m / 1000 }')
    row "idle time between bytes on the model FT232 in QEMU, $program: $label" \
      "1.00 to $high" "$ratio" "$(within "$ratio" 1.00 "$high")"
  done <<<"$model_figures"
else
  row "idle time between bytes on the model FT232 in QEMU" "1.00 to (pause + 1.5 ms) / pause" \
    "not run (no guest build, no kernel or a failed boot)" "-"
fi

# The other model chips, each under its own driver (tests/qemu/models): one
# row a chip, both pauses. The figure is the larger of the two medians'
# excess over the pause; the row is met when that is 0 to 1.5 ms and no gap
# at either pause was shorter than the pause.
for chip in "ch341 CH340" "cp210x CP2102" "pl2303 PL2303" "acm CDC_ACM"; do
  read -r driver name <<<"$chip"
  name=${name/_/ }
  chip_figures=""
  if [ -x "$model" ] && python3 tests/qemu/guest.py kernel "$build/qemu-cache" >/dev/null; then
    chip_figures=$(python3 tests/qemu/model_rows.py --figures --boots "$(size 3 1)" --chip "$driver" \
      --cache "$build/qemu-cache" --bin "$build/tests/qemu/bin" --model "$model" \
      --cases tests/cases "${model_programs[@]}" | grep -E '^load') || {
      ! $quick || { echo "bench.sh: the measurement on the model $name failed" >&2; exit 1; }
      chip_figures=""
    }
  fi
  if [ -z "$chip_figures" ]; then
    row "idle time between bytes on the model $name ($driver) in QEMU" \
      "median 0 to 1.5 ms over the pause" "not run (no guest build, no kernel or a failed boot)" "-"
    continue
  fi
  read -r label excess ok < <(awk '
    { over = ($5 - $3) / 1000; if (NR == 1 || over > worst) worst = over; if ($4 < $3) short = 1
      text = text sprintf("%s%s %d gaps, pause %.3f ms: shortest %.3f, median %.3f ms",
        NR > 1 ? "; " : "", $1, $2, $3 / 1000, $4 / 1000, $5 / 1000) }
    END { gsub(/ /, "_", text); printf "%s %.3f %s\n", text, worst, (short || worst > 1.5) ? "no" : "yes" }
  ' <<<"$chip_figures")
  row "idle time between bytes on the model $name ($driver) in QEMU, median minus pause, the larger of: ${label//_/ }" \
    "0 to 1.5 (ms), no gap shorter than the pause" "$excess" "$ok"
done

# The Windows programs from the zip under Wine, when Wine is there: COM1 on a
# pseudo-terminal that is read as the bytes come, a run on the line's file
# against a run with no files, so that Wine's start cancels out. Wine's
# figures: its timers and serial layer are not Windows', whose figures are
# not measured. The kernel may hand a byte on late to the pty's reader, so
# the gaps are judged by how late it must have been for none to be short.
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  if $quick; then
    # The build's own Windows programs, and the suite's Wine prefix.
    exe_dir=$build/windows
    WINE_TEMPLATE=${WINE_TEMPLATE:-$(realpath -m "$build/wine-template")}
  else
    PACKAGE_BUILD_DIR="$build/package-windows" scripts/package-windows.sh >/dev/null 2>&1
    python3 -m zipfile -e "$build"/package-windows/s19load-*-windows-x64.zip "$work/windows"
    exe_dir=$(echo "$work"/windows/s19load-*-windows-x64)
    WINE_TEMPLATE=$(realpath -m "$build/wine-template")
  fi
  export WINE_TEMPLATE
  python3 tests/wine/wine.py template "$WINE_TEMPLATE" >/dev/null
  mkdir -p "$work/no-files"
  # Wine's own floor: a program that keeps the rule exactly, spinning where
  # the programs sleep. The programs are held to it, not to the line alone:
  # a write through Wine's server takes tens of microseconds a byte.
  x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/wine_floor.exe" bench/wine_floor.cpp
  floor_bytes=$(size 2880 100)
  for program in loadusr1 loadall1; do
    count=$([ "$program" = loadusr1 ] && echo 592 || echo 4096)
    per_byte=$((CHARACTER_NS + count * 1000))
    per_ms=$(awk -v p="$per_byte" 'BEGIN { printf "%.3f", p / 1e6 }')
    floor=""
    floor_figure="Wine's floor for $program.exe: bench/wine_floor.cpp, which writes, sees the queue empty and spins $per_ms ms from then, time for $floor_bytes bytes more than none / ($floor_bytes x $per_ms ms)"
    if floor_figures=$(python3 bench/wine_pacing.py --floor "$floor_bytes" "$work/wine_floor.exe" "$per_byte"); then
      read -r extra took _ <<<"$floor_figures"
      floor=$(awk -v t="$took" -v k="$extra" -v p="$per_byte" 'BEGIN { printf "%.4f", t * 1e9 / (k * p) }')
      row "$floor_figure" "none: what Wine allows" "$floor" "-"
    else
      ! $quick || { echo "bench.sh: the measurement of Wine's floor failed" >&2; exit 1; }
      row "$floor_figure" "none: what Wine allows" "not run (the run failed)" "-"
    fi
    wine_figures=$(python3 bench/wine_pacing.py "$exe_dir/$program.exe" "$work/line" \
      "$work/no-files" "$per_byte") || {
      ! $quick || { echo "bench.sh: the measurement of $program.exe under Wine failed" >&2; exit 1; }
      # As many rows as a run that worked, so that --runs can set them side by side.
      for figure in pacing "CPU time" gaps; do
        row "$figure under Wine, $program.exe" "as below" "not run (the run failed)" "-"
      done
      continue
    }
    read -r extra took cpu late sent _ <<<"$wine_figures"
    ratio=$(awk -v t="$took" -v k="$extra" -v p="$per_byte" 'BEGIN { printf "%.4f", t * 1e9 / (k * p) }')
    figure="pacing under Wine, $program.exe from the zip: time for $extra bytes more than an empty run on a pty / ($extra x $per_ms ms)"
    if [ -n "$floor" ]; then
      high=$(awk -v f="$floor" 'BEGIN { printf "%.4f", f * 1.02 }')
      row "$figure" "0.99 to $high (the floor x 1.02)" "$ratio" "$(within "$ratio" 0.99 "$high")"
    else
      row "$figure" "0.99 to the floor x 1.02" "$ratio" "-"
    fi
    share=$(awk -v c="$cpu" -v t="$took" 'BEGIN { printf "%.4f", c / t }')
    most=$([ "$program" = loadusr1 ] && echo 0.4 || echo 0.12)
    row "CPU time over wall time under Wine, $program.exe: the same runs" \
      "at most $most" "$share" "$(within "$share" 0 "$most")"
    late_ms=$(awk -v l="$late" 'BEGIN { printf "%.3f", l * 1000 }')
    row "gaps under Wine, $program.exe: how late the pty's reader must have seen a byte for each of $sent to come $per_ms ms or more after the one ahead (ms)" \
      "at most 1.000" "$late_ms" "$(within "$late_ms" 0 1)"
  done
else
  for program in loadusr1 loadall1; do
    row "Wine's floor for $program.exe" "none: what Wine allows" "not run (no wine or mingw-w64)" "-"
    for figure in pacing "CPU time" gaps; do
      row "$figure under Wine, $program.exe" "as below" "not run (no wine or mingw-w64)" "-"
    done
  done
fi

if [ -n "$values_to" ]; then
  printf '%s\n' "${measured[@]}" >"$values_to"
  exit 0
fi
for ((i = 2; i <= runs; i++)); do
  BENCH_VALUES_TO="$work/values.$i" "$self" "$build" >/dev/null
done

# The smallest and largest of a row's figures over the runs; only numbers.
range() { # row index
  local run
  {
    echo "${measured[$1]}"
    for ((run = 2; run <= runs; run++)); do
      # A run whose rows differ (a boot that failed) cannot be set beside it.
      [ "$(wc -l <"$work/values.$run")" -eq "${#measured[@]}" ] || continue
      sed -n "$(($1 + 1))p" "$work/values.$run"
    done
  } |
    awk '$0 ~ /^-?[0-9.]+$/ { if (n == 0 || $0 < lo) lo = $0; if (n == 0 || $0 > hi) hi = $0; n++ }
      END { if (n == 0) print "-"; else if (lo == hi) print lo; else print lo " to " hi }'
}

missed=()
for i in "${!figures[@]}"; do
  if $quick; then
    [ "${met[$i]}" = "-" ] || met[i]="not judged"
  fi
  [ "${met[$i]}" != no ] || missed+=("${figures[$i]}")
done
{
  echo "Measured $started to $(date -u '+%H:%M') UTC on $(nproc) cores, load average" \
    "$load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  if ((runs > 1)); then
    echo "| figure | goal | measured | range over $runs runs | met |"
    echo "|---|---|---|---|---|"
  else
    echo "| figure | goal | measured | met |"
    echo "|---|---|---|---|"
  fi
  for i in "${!figures[@]}"; do
    if ((runs > 1)); then
      echo "| ${figures[$i]} | ${goals[$i]} | ${measured[$i]} | $(range "$i") | ${met[$i]} |"
    else
      echo "| ${figures[$i]} | ${goals[$i]} | ${measured[$i]} | ${met[$i]} |"
    fi
  done
  if ((${#missed[@]} > 0)); then
    echo
    for figure in "${missed[@]}"; do
      echo "missed its goal: $figure"
    done
  fi
} | tee -a "$output"
if [ -n "$doc" ]; then
  # Between the two marks, which stay.
  python3 - "$doc" "$output" <<'END'
import sys
doc, output = sys.argv[1], sys.argv[2]
start, end = "<!-- scripts/bench.sh --doc writes below -->\n", "<!-- scripts/bench.sh --doc writes above -->\n"
text = open(doc).read()
head, rest = text.split(start, 1)
_, tail = rest.split(end, 1)
open(doc, "w").write(head + start + "\n" + open(output).read() + "\n" + end + tail)
END
fi
((${#missed[@]} == 0))
