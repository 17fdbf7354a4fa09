#!/usr/bin/env bash
# A sweep on a real Slurm cluster: a throwaway one-node cluster on this
# machine (munged, slurmctld and slurmd, every file of theirs in a temporary
# folder, reached over 127.0.0.1) runs the job array that
# `tapline sweep --emit-commands` writes. `--collect` must give the CSV of
# the same sweep in one process, byte for byte, and a second submission
# with one case's result deleted must run that case and the failed ones
# alone. Runs as root (the daemons run as root too); needs no network.
# slurm-wlm and munge come from .ci/packages (group slurm).
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
wait_seconds=300

for program in munged slurmctld slurmd sbatch squeue; do
  command -v "$program" > /dev/null ||
    { echo "slurm stage: no $program; run: bash .ci/install-packages slurm" >&2; exit 1; }
done
cmake --preset default > /dev/null
cmake --build --preset default
tapline=$PWD/build/default/bin/tapline

work=$(mktemp -d /tmp/tapline-slurm.XXXXXX)
export SLURM_CONF=$work/slurm.conf
daemons=()
# On any exit: the jobs cancelled (waiting a little for their steps to
# end), then the daemons ended by their process ids, newest first, and the
# folder removed.
stop_cluster() {
  local status=$?
  if ((status != 0)); then
    for log in "$work"/*.log "$work"/*.out; do echo "== $log"; tail -n 20 "$log"; done 2> /dev/null || true
  fi
  if ((${#daemons[@]})); then
    scancel --quiet --user=root 2> /dev/null || true
    for _ in {1..20}; do
      [ -z "$(squeue --noheader 2> /dev/null)" ] && break
      sleep 0.5
    done
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
      kill "${daemons[$i]}" 2> /dev/null || true
      wait "${daemons[$i]}" 2> /dev/null || true
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop_cluster EXIT

# Waits until the command succeeds, at most $wait_seconds.
wait_for() {
  local what=$1 deadline=$((SECONDS + wait_seconds))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || { echo "slurm stage: no $what after $wait_seconds s" >&2; return 1; }
    sleep 0.5
  done
}

start_munge() {
  mkdir -m 0700 "$work/munge"
  head -c 1024 /dev/urandom > "$work/munge/munge.key"
  chmod 0400 "$work/munge/munge.key"
  munged --foreground --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
    --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
    --log-file="$work/munged.log" > "$work/munged.out" 2>&1 &
  daemons+=($!)
  wait_for "munge socket" test -S "$work/munge/socket"
}

write_slurm_conf() {
  local host cpus memory
  host=$(hostname -s)
  cpus=$(nproc)
  memory=$(awk '/^MemTotal:/ {print int($2 / 1024)}' /proc/meminfo)
  mkdir "$work/state" "$work/spool"
  cat > "$SLURM_CONF" << EOF
ClusterName=tapline-ci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
# A batch job, each task of the array among them, starts at once rather than
# batched up to 3 s later: on 2 cores the stage takes 30 s instead of 90 s.
SchedulerParameters=batch_sched_delay=0
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

node_idle() { [ "$(sinfo --noheader --format=%T 2> /dev/null)" = idle ]; }

start_slurm() {
  slurmctld -D > "$work/slurmctld.out" 2>&1 &
  daemons+=($!)
  slurmd -D > "$work/slurmd.out" 2>&1 &
  daemons+=($!)
  wait_for "idle node" node_idle
}

# squeue --jobs lists the job's ended tasks too; these states are the unfinished ones.
job_ended() {
  [ -z "$(squeue --noheader --jobs="$1" --states=PENDING,CONFIGURING,RUNNING,COMPLETING,SUSPENDED)" ]
}

# Submits the array from another folder than the sweep's and waits for it.
run_array() {
  local job
  job=$(cd / && sbatch --parsable "$sweep/cases/slurm-array.sh")
  wait_for "end of job $job" job_ended "$job"
}

cluster_started=$SECONDS
start_munge
write_slurm_conf
start_slurm
echo "slurm stage: cluster up in $((SECONDS - cluster_started)) s"

# 30 statistical-eye cases over the shipped channels, two cascades among
# them, with relative names the commands must not depend on; the six of a
# missing file fail, in one process and on the cluster alike.
sweep=$work/sweep
mkdir "$sweep"
cp -r channels "$sweep/channels"
cd "$sweep"
arguments=(--channel channels/DPO_4in_Meg7_THRU.s4p --channel channels/CA_19p75dB_thru.s4p
  --channel channels/DPO_4in_Meg7_THRU.s4p+channels/CA_19p75dB_thru.s4p
  --channel 'channels/CA_19p75dB_thru.s4p:1,3,2,4+channels/DPO_4in_Meg7_THRU.s4p'
  --channel channels/missing.s4p --bit-time '38.787878e-12,18.82353e-12' --set 'fwd.tap1=1.2,1.4,1.6')
failing_cases=$(seq -f 'case-%04g' 25 30)
# Exit code 7: some cases failed, as they should.
some_failed() {
  local code=0
  "$@" || code=$?
  ((code == 7))
}
some_failed "$tapline" sweep "${arguments[@]}" --csv in-process.csv > in-process.txt
"$tapline" sweep "${arguments[@]}" --emit-commands cases > /dev/null
cases=$(wc -l < cases/commands.txt)
((cases >= 20)) || { echo "slurm stage: only $cases cases" >&2; exit 1; }

run_array
some_failed "$tapline" sweep --collect cases --csv collected.csv > collected.txt
cmp in-process.csv collected.csv
cmp <(sed '/written to/d' in-process.txt) <(sed '/written to/d' collected.txt)
echo "slurm stage: $cases cases through the array, collected CSV equal to one process's"

# Only the failed cases and the one whose result is gone run again.
rm cases/case-0007.json
touch before-rerun
run_array
rerun=$(cd cases && find . -name 'case-*' -newer ../before-rerun -printf '%f\n' | sort)
expected=$(for name in case-0007 $failing_cases; do printf '%s.err\n%s.json\n' "$name" "$name"; done | sort)
[ "$rerun" = "$expected" ] ||
  { echo "slurm stage: the resubmission wrote" "${rerun//$'\n'/ }" "instead of" "${expected//$'\n'/ }" >&2; exit 1; }
some_failed "$tapline" sweep --collect cases --csv collected.csv > /dev/null
cmp in-process.csv collected.csv
echo "slurm stage: the resubmission ran the failed cases and case 7 alone"
echo "slurm stage: $((SECONDS - started)) s, $((SECONDS - cluster_started)) s of them with the cluster"
