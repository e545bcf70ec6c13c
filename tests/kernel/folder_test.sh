#!/usr/bin/env bash
# scripts/vm-test runs a program from wherever it lies. The probe is copied
# into a 0700 folder under /tmp whose name holds a space, the read-write share
# is made inside that folder, and the probe runs from there in the guest: it
# finds its folder, the file put beside it and the share at their own paths,
# and a copy of itself runs as nobody (folder_probe.cpp). Skipped (77) where
# no virtual machine can be had.
#
# Usage: folder_test.sh VM_TEST PROBE
set -euo pipefail
vm_test=$1
probe=$2

folder=$(mktemp -d "/tmp/kestrine folder.XXXXXX")
trap 'rm -rf "$folder"' EXIT
chmod 700 "$folder"
cp "$probe" "$folder/probe"
token=$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')
printf '%s' "$token" >"$folder/token"
share="$folder/the share"

status=0
"$vm_test" --timeout 120 --share "$share" -- "$folder/probe" "$folder" "$token" || status=$?
((status == 77)) && exit 77
if ((status != 0)); then
  echo "FAILED: the probe exited with $status"
  exit 1
fi
seen=$(cat "$share/seen" 2>/dev/null || true)
if [[ $seen != "$token" ]]; then
  echo "FAILED: the share holds '$seen' on the host, not the token '$token'"
  exit 1
fi
echo "ok: the file the probe wrote into the share is on the host"
