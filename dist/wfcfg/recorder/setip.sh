#!/bin/sh
# The recorder is the root of the cameras' network 192.168.147.0/24: a fixed address on its
# bridge br0 and busybox's DHCP server for the cameras (settings in udhcpd.conf beside this).
ifconfig br0 192.168.147.1 netmask 255.255.255.0 up
# The kit's announcements go to 255.255.255.255, which needs a route: over br0, whatever default
# route the device has (an existing one is kept).
route add -host 255.255.255.255 dev br0 2>/dev/null
if [ -f /var/run/udhcpd.br0.pid ]; then
  kill "$(cat /var/run/udhcpd.br0.pid)" 2>/dev/null
fi
# Before each offer udhcpd pings the address and waits for a reply (2 s by default): on the
# cameras' own segment a holder answers within milliseconds, and 2 s made every attach wait
# out the client's first discover.
exec busybox udhcpd -a 300 /mnt/mtd/wfcfg/udhcpd.conf
