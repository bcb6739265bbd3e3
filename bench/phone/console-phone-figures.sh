#!/usr/bin/env bash
# Figures of the console phone against the whole local service (run by
# tools/bench as bench_console_phone; needs root for its network namespace):
#   - dial-out set-up: from the dial command's gateway call (StartSIPSession
#     returned) to the gateway's answer (1234), and from "dial" to it;
#   - resident memory and CPU of tovira-cli idle (signed in, session ready)
#     and in a call (file audio both ways), with baresip measured the same
#     way in the same run.
set -euo pipefail
if [ "${FIGURES_IN_NAMESPACE:-}" != 1 ]; then
  exec unshare -n env FIGURES_IN_NAMESPACE=1 "$0" "$@"
fi
bin=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/phone-figures.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
ip link add d0 type veth peer name d1 && ip link set d0 up && ip link set d1 up
ip addr add 127.0.0.2/32 dev d0
"$bin/tovira-service" lab --db "$work/s.db" >"$work/lab.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "lab ready" "$work/lab.log" && break; sleep 0.1; done
sox -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 30 sine 440 vol 0.3

now_ms() { echo $(($(date +%s%N) / 1000000)); }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# Resident memory of its own (anonymous and private file pages), without the
# shared libraries' pages every process of the machine shares.
private_kb() { awk '/^Private_(Clean|Dirty)/ {n += $2} END {print n}' "/proc/$1/smaps_rollup"; }
# CPU share of a core over seconds, in percent with two decimals.
cpu_share() { # pid seconds
  local a b hz
  hz=$(getconf CLK_TCK)
  a=$(cpu_ticks "$1"); sleep "$2"; b=$(cpu_ticks "$1")
  awk -v t=$((b - a)) -v hz="$hz" -v s="$2" 'BEGIN {printf "%.2f", 100 * t / hz / s}'
}
phone() { # name uid password script audio [--auto-answer]
  local name=$1 uid=$2 password=$3 script=$4 audio=$5
  shift 5
  mkdir -p "$work/$name"
  printf '%b' "$script" >"$work/$name/script"
  XDG_CONFIG_HOME="$work/$name" XDG_DATA_HOME="$work/$name" TOVIRA_PASSWORD="$password" TOVIRA_AUDIO="$audio" \
    "$bin/tovira-cli" "$uid" --script "$work/$name/script" "$@" >"$work/$name/out" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
wait_line() { # file text limit_s
  for _ in $(seq $(($3 * 200))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.005; done
  return 1
}

# Dial-out set-up, five calls.
setups=() totals=()
for i in 1 2 3 4 5; do
  phone dial$i 810000000002 ben2demo 'wait ready\nsleep 0.5\ndial 0312345678\nwait phone-connected 20\nhangup\nwait phone-ended 10\n' null
  p=$last_pid
  wait_line "$work/dial$i/out" "phone: getting the PIN" 30; t0=$(now_ms)
  wait_line "$work/dial$i/out" "phone: calling the gateway" 20; t1=$(now_ms)
  wait_line "$work/dial$i/out" "phone: connected" 20; t2=$(now_ms)
  setups+=($((t2 - t1))); totals+=($((t2 - t0)))
  wait "$p" || true
done
echo "dial-out set-up, StartSIPSession to the gateway's answer (ms, 5 calls): ${setups[*]}"
echo "dial-out, dial command to the gateway's answer incl. PIN and lookup (ms): ${totals[*]}"

# Idle and in a call.
phone ben 810000000002 ben2demo 'wait ready\nwait connected 60\nwait ended 60\n' "file:$work/tone.wav,$work/ben.wav" --auto-answer
ben=$last_pid
phone aki 810000000001 aki2demo 'wait ready\nsleep 24\ncall T#810000000002\nwait connected 10\nsleep 12\nhangup\nwait ended 5\n' \
  "file:$work/tone.wav,$work/aki.wav"
aki=$last_pid
wait_line "$work/aki/out" "session ready" 30
sleep 1
idle_cpu=$(cpu_share "$aki" 20)
echo "tovira-cli idle: resident $(rss_kb "$aki") kB (own $(private_kb "$aki") kB), CPU ${idle_cpu} % of a core (20 s)"
wait_line "$work/aki/out" "connected with" 30
sleep 1
call_cpu=$(cpu_share "$aki" 8)
echo "tovira-cli in a call: resident $(rss_kb "$aki") kB (own $(private_kb "$aki") kB), CPU ${call_cpu} % of a core (8 s; callee ${ben}: $(rss_kb "$ben") kB)"
wait "$aki" || true

# baresip, the same measures.
mkdir -p "$work/bs"
cat >"$work/bs/config" <<C
sip_listen 127.0.0.1:31990
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module account.so
module menu.so
audio_player aufile,$work/bs-out.wav
audio_source aufile,$work/tone.wav
net_interface 127.0.0.1
rtp_ports 31000-31100
C
echo "<sip:bob@127.0.0.1>;regint=0;answermode=auto" >"$work/bs/accounts"
baresip -f "$work/bs" -s >"$work/bs.log" 2>&1 &
bs=$!
pids+=("$bs")
sleep 2
echo "baresip idle: resident $(rss_kb "$bs") kB (own $(private_kb "$bs") kB), CPU $(cpu_share "$bs" 10) % of a core (10 s)"
phone caller 810000000001 aki2demo 'wait ready\ncall bob@127.0.0.1:31990\nwait connected 10\nsleep 12\nhangup\nwait ended 5\n' \
  "file:$work/tone.wav,$work/caller.wav"
wait_line "$work/caller/out" "connected with" 30
sleep 1
echo "baresip in a call: resident $(rss_kb "$bs") kB (own $(private_kb "$bs") kB), CPU $(cpu_share "$bs" 8) % of a core (8 s)"
