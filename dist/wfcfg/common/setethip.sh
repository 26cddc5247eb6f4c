#!/bin/sh
# Addresses the wired port from the site's DHCP server. Run by the link manager (after
# `busybox killall udhcpc`, which also ends a client of br0) when eth0 gets a link: one DHCP
# client serves the interface addressed last (dhcp-client.sh).
exec sh /mnt/mtd/wfcfg/dhcp-client.sh eth0
