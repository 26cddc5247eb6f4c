#!/bin/sh
# The recorder is the root of the cameras' network 192.168.147.0/24: a fixed address on its
# bridge br0 and busybox's DHCP server for the cameras (settings in udhcpd.conf beside this).
ifconfig br0 192.168.147.1 netmask 255.255.255.0 up
if [ -f /var/run/udhcpd.br0.pid ]; then
  kill "$(cat /var/run/udhcpd.br0.pid)" 2>/dev/null
fi
exec busybox udhcpd /mnt/mtd/wfcfg/udhcpd.conf
