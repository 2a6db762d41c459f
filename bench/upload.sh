#!/usr/bin/env bash
# Upload time of a 1 GiB body over loopback into a shared folder on a tmpfs, against dd writing the
# same bytes into the same tmpfs, both in this run (RUNS rounds, 7 unless given, alternating). The
# body is sent with sendfile (bench/put.py), so the figure is the helper's and not the client's.
# Each round uploads twice: plainly, which the helper moves inside the kernel, and asking for
# "100 Continue" first, as curl -T does, which takes the helper's path through user space.
# A tmpfs takes the disk out of the figure: what is left is the copy from the socket into memory,
# which dd's copy from the page cache bounds. The tmpfs is mounted under build/bench; where
# mounting is not allowed, /dev/shm (a tmpfs too) stands in, and the script says so.
# Prints each round, then min, median and max of both and the time ratios: best (min/min), median
# (median/median) and worst (the slowest upload against dd's median). Each round also shows the
# processor time the helper and dd spent (user + system): on a machine shared with other work the
# wall times swing with the load, while these stay put when the cost is the same.
source "$(dirname "$0")/common.sh"
RUNS=${RUNS:-7}
DATA=$BENCH/upload
SHARE=$DATA/share
mkdir -p "$DATA/in" "$SHARE"
[ -f "$DATA/in/body.bin" ] && [ "$(stat -c %s "$DATA/in/body.bin")" = 1073741824 ] ||
  head -c 1073741824 /dev/urandom >"$DATA/in/body.bin"
mounted=
if mountpoint -q "$SHARE" || mount -t tmpfs -o size=3g orvane-bench "$SHARE" 2>/dev/null; then
  mountpoint -q "$SHARE" && mounted=$SHARE
else
  SHARE=/dev/shm/orvane-bench-upload
  mkdir -p "$SHARE"
  echo "no tmpfs could be mounted: writing into $SHARE instead"
fi
cleanup() {
  stop_helper
  rm -f "$SHARE/"*
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  [ -z "$mounted" ] && rmdir "$SHARE" 2>/dev/null
  true
}
trap cleanup EXIT
start_helper "$SHARE"
cat "$DATA/in/body.bin" >/dev/null  # the source of both sides comes from the page cache
he=()
cp_t=()
bare_t=()
dd_t=()
# cpu_of PID: user + system seconds the process has spent so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$1/stat"; }
cpu_since() { python3 -c "print(f'{$(cpu_of "$HELPER_PID") - $1:.2f}')"; }
for i in $(seq "$RUNS"); do
  # Nothing of an earlier round stays in memory, and nobody's dirty pages are written meanwhile.
  rm -f "$SHARE/"*
  sync
  c0=$(cpu_of "$HELPER_PID")
  r=$(python3 bench/put.py "$HPORT" "$DATA/in/body.bin" \
    "/v1/file?root=$ROOT&name=up$i.bin&conflict=replace" "$TOKEN")
  he+=("$(python3 -c "print(2**30/$r)")")
  he_cpu=$(cpu_since "$c0")
  rm -f "$SHARE/"*
  sync
  c0=$(cpu_of "$HELPER_PID")
  r=$(python3 bench/put.py "$HPORT" "$DATA/in/body.bin" \
    "/v1/file?root=$ROOT&name=cp$i.bin&conflict=replace" "$TOKEN" expect)
  cp_t+=("$(python3 -c "print(2**30/$r)")")
  cp_cpu=$(cpu_since "$c0")
  rm -f "$SHARE/"*
  sync
  # The floor: a bare receiver that only moves the socket's bytes into the file.
  coproc BARE { python3 bench/bare_receiver.py "$SHARE/bare$i.bin"; }
  read -r bare_port <&"${BARE[0]}"
  r=$(python3 bench/put.py "$bare_port" "$DATA/in/body.bin" "/bare" "-")
  wait "$BARE_PID"
  bare_t+=("$(python3 -c "print(2**30/$r)")")
  rm -f "$SHARE/"*
  sync
  t0=$(date +%s.%N)
  dd_cpu=$({ TIMEFORMAT='%U %S'; time dd if="$DATA/in/body.bin" of="$SHARE/dd$i.bin" bs=1M \
    status=none; } 2>&1 | awk '{printf "%.2f", $1 + $2}')
  t1=$(date +%s.%N)
  dd_t+=("$(python3 -c "print($t1-$t0)")")
  echo "round $i: helper $(ms "${he[-1]}") ms (processor ${he_cpu} s), through user space $(ms "${cp_t[-1]}") ms (${cp_cpu} s), bare receiver $(ms "${bare_t[-1]}") ms, dd $(ms "${dd_t[-1]}") ms (${dd_cpu} s); load $(cut -d' ' -f1 /proc/loadavg)"
done
# summary NAME TIMES...: min, median, max of the helper's times against dd's, as one line each for
# people and for bench/run.
summary() {
  local name=$1 what=$2
  shift 2
  local h_min h_med h_max d_min d_med d_max best median worst
  read -r h_min h_med h_max d_min d_med d_max best median worst < <(python3 - "$*" "${dd_t[*]}" <<'PY'
import statistics, sys
h = [float(x) for x in sys.argv[1].split()]
d = [float(x) for x in sys.argv[2].split()]
m = lambda v: (min(v), statistics.median(v), max(v))
hm, dm = m(h), m(d)
print(*(f"{x:.3f}" for x in hm + dm),
      f"{hm[0]/dm[0]:.3f}", f"{hm[1]/dm[1]:.3f}", f"{hm[2]/dm[1]:.3f}")
PY
  )
  echo "$what, $RUNS rounds: ${WHO:-helper} min/median/max $(ms "$h_min")/$(ms "$h_med")/$(ms "$h_max") ms, dd $(ms "$d_min")/$(ms "$d_med")/$(ms "$d_max") ms; time ratio helper/dd best $best, median $median, worst $worst (goal: best and median <= 1.1, worst <= 1.5)"
  result "$name" "$(ms "$h_med")" "$(ms "$d_med")" "$median" best="$best" worst="$worst"
}
summary upload "upload 1 GiB into tmpfs" "${he[@]}"
summary upload-copy "upload 1 GiB into tmpfs through user space" "${cp_t[@]}"
WHO="bare receiver" summary upload-floor "a bare receiver into tmpfs (what TCP alone costs)" "${bare_t[@]}"
