#!/bin/sh
# Addresses the camera's bridge br0 (uplink and own access point) from the recorder's DHCP
# server once the camera has joined its parent. Run by the link manager after
# `busybox killall udhcpc`, which also ends a client of eth0: one DHCP client serves the
# interface addressed last (dhcp-client.sh).
exec sh /mnt/mtd/wfcfg/dhcp-client.sh br0
