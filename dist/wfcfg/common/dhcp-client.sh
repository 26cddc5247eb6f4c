#!/bin/sh
# Starts busybox's DHCP client for one interface: sh /mnt/mtd/wfcfg/dhcp-client.sh IFNAME
# (used by setip.sh and setethip.sh). One client runs at a time, for the interface addressed
# last: every udhcpc still running is stopped first, as the link manager's own
# `busybox killall udhcpc` before each addressing intends. The client runs under its own name
# "udhcpc" (through a link to busybox), so that killall finds it: started as "busybox udhcpc" it
# would be called "busybox", and every addressing would add one more client. It stays in the
# background for renewals.
ifname=$1
links=/var/run/airbond
busybox=$(command -v busybox) || { echo "dhcp-client.sh: no busybox on PATH" >&2; exit 1; }

# Waits up to about 2 s for the stopped clients to end.
clients_gone() {
  n=0
  while busybox pidof udhcpc >/dev/null; do
    [ $n -ge 20 ] && return 1
    sleep 0.1 2>/dev/null || sleep 1
    n=$((n + 1))
  done
}
busybox killall -q udhcpc
clients_gone || { busybox killall -q -KILL udhcpc; clients_gone; }

# The link lives in a folder of root's own, never in a place others may write.
[ -d "$links" ] || mkdir -m 0700 "$links"
if [ -L "$links" ] || [ ! -d "$links" ] || [ ! -O "$links" ]; then
  echo "dhcp-client.sh: $links is not a folder of this user" >&2
  exit 1
fi
chmod 0700 "$links"
ln -sf "$busybox" "$links/udhcpc"
exec "$links/udhcpc" -i "$ifname" -s /mnt/mtd/wfcfg/udhcpc.script -p "/var/run/udhcpc.$ifname.pid" -t 5 -T 2 -b
