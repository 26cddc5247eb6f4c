#!/bin/sh
# Addresses the wired port from the site's DHCP server. Run by the link manager (after it has
# stopped any udhcpc) when eth0 gets a link; udhcpc stays in the background for renewals.
exec busybox udhcpc -i eth0 -s /mnt/mtd/wfcfg/udhcpc.script -p /var/run/udhcpc.eth0.pid -t 5 -T 2 -b
