#!/usr/bin/env bash
# Starts a one-node SLURM cluster on this machine (controller and compute
# node both here) for the cluster test: installs Debian's slurm-wlm and
# munge when missing, writes a minimal slurm.conf, starts munged, slurmctld
# and slurmd and waits until sinfo shows the node idle. Harmless when it
# cannot start: it prints why, exits 0, and the test skips with that reason
# (written to $ORDIX_SLURM_STATUS, default /tmp/ordix-slurm.status).
# A cluster that already answers is left as it is.
set -uo pipefail
status_file=${ORDIX_SLURM_STATUS:-/tmp/ordix-slurm.status}
log=/tmp/ordix-slurm.log
note() { echo "slurm: $*"; }
give_up() { note "not started: $*"; echo "$*" >"$status_file"; exit 0; }

node_idle() { sinfo -h -N -o '%t' 2>/dev/null | grep -Eq '^(idle|mix|alloc)'; }

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then SUDO="sudo -n"; else
    give_up "needs root (or password-less sudo) to start munged, slurmctld and slurmd"; fi
fi

if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v munged >/dev/null; then
  note "installing slurm-wlm and munge from Debian"
  command -v apt-get >/dev/null || give_up "slurm-wlm is not installed and there is no apt-get"
  $SUDO apt-get update -qq >>"$log" 2>&1 || true
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    slurm-wlm munge >>"$log" 2>&1 || give_up "apt-get install slurm-wlm munge failed (see $log)"
fi

if node_idle; then note "already running: $(sinfo -h -N -o '%N %t' | head -1)"; rm -f "$status_file"; exit 0; fi

host=$(hostname -s)
cpus=$(nproc)
mem=$(awk '/MemTotal/ { printf "%d", $2 / 1024 * 0.9 }' /proc/meminfo)
conf_dir=/etc/slurm
$SUDO mkdir -p "$conf_dir" /var/spool/slurmctld /var/spool/slurmd /var/log/slurm /run/munge
# proctrack/linuxproc and task/none: no cgroups needed (containers and
# sandboxed kernels often have none that slurmd may use)
$SUDO tee "$conf_dir/slurm.conf" >/dev/null <<CONF
ClusterName=ordix-ci
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
ReturnToService=2
SlurmctldPidFile=/run/slurmctld.pid
SlurmdPidFile=/run/slurmd.pid
StateSaveLocation=/var/spool/slurmctld
SlurmdSpoolDir=/var/spool/slurmd
SlurmctldLogFile=/var/log/slurm/slurmctld.log
SlurmdLogFile=/var/log/slurm/slurmd.log
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=60
KillWait=5
MpiDefault=none
NodeName=$host CPUs=$cpus RealMemory=$mem State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=60 State=UP
CONF
$SUDO tee "$conf_dir/cgroup.conf" >/dev/null <<CONF
CgroupPlugin=cgroup/v1
CONF

if [ ! -s /etc/munge/munge.key ]; then
  $SUDO mkdir -p /etc/munge
  $SUDO dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
fi
$SUDO chown -R munge:munge /etc/munge /run/munge /var/lib/munge /var/log/munge 2>/dev/null
$SUDO chmod 0400 /etc/munge/munge.key
$SUDO chmod 0755 /run/munge
if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
  $SUDO -u munge munged --force >>"$log" 2>&1 || $SUDO munged --force >>"$log" 2>&1 \
    || give_up "munged did not start (see $log)"
  sleep 1
  munge -n 2>/dev/null | unmunge >/dev/null 2>&1 || give_up "munge credentials do not decode (see $log)"
fi

pgrep -x slurmctld >/dev/null || $SUDO slurmctld -c >>"$log" 2>&1 \
  || give_up "slurmctld did not start: $(tail -3 /var/log/slurm/slurmctld.log 2>/dev/null | tr '\n' ' ')"
pgrep -x slurmd >/dev/null || $SUDO slurmd >>"$log" 2>&1 \
  || give_up "slurmd did not start: $(tail -3 /var/log/slurm/slurmd.log 2>/dev/null | tr '\n' ' ')"

for _ in $(seq 1 60); do
  if node_idle; then note "node up: $(sinfo -h -N -o '%N %t %c CPUs')"; rm -f "$status_file"; exit 0; fi
  # a node left down or drained by an earlier run is brought back
  state=$(sinfo -h -N -o '%t' 2>/dev/null | head -1)
  case "$state" in down*|drain*) $SUDO scontrol update NodeName="$host" State=RESUME >>"$log" 2>&1 ;; esac
  sleep 1
done
give_up "the node did not become idle within 60 s (state: $(sinfo -h -N -o '%t' 2>/dev/null | head -1); slurmd log: $(tail -3 /var/log/slurm/slurmd.log 2>/dev/null | tr '\n' ' '))"
