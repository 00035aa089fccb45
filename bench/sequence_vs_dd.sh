#!/bin/sh
# Sequence-file writing and reading set against dd of the same total size, on the same disk in the same run:
# dd writes with conv=fsync (the sequence writer flushes to storage at close) and reads the file back.
#   bench/sequence_vs_dd.sh [build-dir]      (SEQUENCE_BENCH_DIR chooses the folder, default <build-dir>/sequence-bench)
set -eu
build=${1:-build/release}
bench="$build/bench/SequenceBench"
[ -x "$bench" ] || { echo "no $bench: build the SequenceBench target first" >&2; exit 1; }
dir=${SEQUENCE_BENCH_DIR:-$build/sequence-bench}
mkdir -p "$dir"
export SEQUENCE_BENCH_DIR="$dir"

json="$dir/sequence-bench.json"
"$bench" --benchmark_filter='BM_SequenceWrite/0|BM_SequenceReadSequential/0' --benchmark_format=json \
  > "$json"
size=$(stat -c %s "$dir/bench-raw.seq")
frames=200

# Seconds per iteration of a benchmark, from the JSON report (real time, milliseconds).
seconds() {
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); b=[x for x in d['benchmarks'] if x['name'].startswith(sys.argv[2])][0]; print(b['real_time']/1000.0)" "$json" "$1"
}
seq_write=$(seconds BM_SequenceWrite/0)
seq_read=$(seconds BM_SequenceReadSequential/0)

ddfile="$dir/dd.bin"
start=$(date +%s.%N)
dd if=/dev/zero of="$ddfile" bs=1M count=$(( (size + 1048575) / 1048576 )) conv=fsync status=none
dd_write=$(echo "$(date +%s.%N) - $start" | bc -l)
start=$(date +%s.%N)
dd if="$ddfile" of=/dev/null bs=1M status=none
dd_read=$(echo "$(date +%s.%N) - $start" | bc -l)
rm -f "$ddfile"

mb=$(echo "$size / 1048576" | bc -l)
printf '%-28s %12s %12s\n' "" "sequence" "dd"
printf '%-28s %12.1f %12.1f\n' "write MB/s (flushed)" "$(echo "$mb / $seq_write" | bc -l)" "$(echo "$mb / $dd_write" | bc -l)"
printf '%-28s %12.1f %12.1f\n' "read MB/s" "$(echo "$mb / $seq_read" | bc -l)" "$(echo "$mb / $dd_read" | bc -l)"
printf '%-28s %12.1f %12s\n' "write frames/s (704x576)" "$(echo "$frames / $seq_write" | bc -l)" "-"
printf '%-28s %12.1f %12s\n' "read frames/s" "$(echo "$frames / $seq_read" | bc -l)" "-"
printf 'file size %d bytes, %d frames\n' "$size" "$frames"
