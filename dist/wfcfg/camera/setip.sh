#!/bin/sh
# Addresses the camera's bridge br0 (uplink and own access point) from the recorder's DHCP
# server once the camera has joined its parent. Run by the link manager after it has stopped
# any udhcpc; udhcpc stays in the background for renewals.
exec busybox udhcpc -i br0 -s /mnt/mtd/wfcfg/udhcpc.script -p /var/run/udhcpc.br0.pid -t 5 -T 2 -b
