#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets that read structured input (FuzzedDataProvider):
valid daemon files, datagrams, scan records and pairing records with the values they take.
Run from anywhere; rewrites fuzz/corpus/<target>/seed_*."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    """Mirrors FuzzedDataProvider: strings and byte runs from the front, numbers from the back."""

    def __init__(self):
        self.front = b""
        self.back = b""  # in consumption order; reversed onto the end of the input

    def string(self, s):  # ConsumeRandomLengthString: a backslash pair escapes, "\\" + other ends
        b = s if isinstance(s, bytes) else s.encode()
        self.front += b.replace(b"\\", b"\\\\") + b"\\ "
        return self

    def raw(self, b):  # ConsumeBytes / ConsumeBytesAsString
        self.front += b if isinstance(b, bytes) else b.encode()
        return self

    def num(self, value, lo, hi):  # ConsumeIntegralInRange
        rng = hi - lo
        nbytes = (rng.bit_length() + 7) // 8  # a range of one value takes no byte
        v = value - lo
        self.back += bytes((v >> (8 * (nbytes - 1 - i))) & 0xFF for i in range(nbytes))
        return self

    def boolean(self, v):
        return self.num(1 if v else 0, 0, 255)

    def u8(self, v):
        return self.num(v & 0xFF, 0, 255)

    def i32(self, v):
        return self.num(v & 0xFFFFFFFF, 0, 0xFFFFFFFF)

    def data(self, rest=b""):
        return self.front + rest + self.back[::-1]


def write(target, name, blob):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed_" + name), "wb") as f:
        f.write(blob)


HOSTAPD = b"""interface=p2p0
driver=nl80211
ctrl_interface=/var/run/hostapd
ssid=NVR_1234
hw_mode=g
channel=6
#special=0
ignore_broadcast_ssid=0
wpa=2
wpa_passphrase=ap-pass-7731
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
ieee80211n=1
#ht_capab=[HT40+]
#beacon_int=200
"""

WPA = b"""ctrl_interface=/var/run/wpa_supplicant
update_config=1
network={
ssid="old"
psk="old-pass-phrase"
#key_mgmt=NONE
}
"""


def conf_files():
    # Selector, then the values in the order the target takes them.
    s = Seed().boolean(True).string("Cam_Net=1").string("pass=phrase 99")
    s.i32(36).i32(0).num(2, -1, 3).boolean(True).boolean(False)
    write("conf_files", "hostapd", s.data(HOSTAPD))
    s = Seed().boolean(True).string("x" * 33).string("")
    s.i32(-1).i32(7).num(0, -1, 3).boolean(False).boolean(True)
    write("conf_files", "hostapd_active_ht", s.data(HOSTAPD.replace(b"#ht_capab", b"ht_capab").replace(b"#beacon", b"beacon")))
    s = Seed().boolean(False).boolean(True).boolean(True).string("NVR_PARENT").string('pa"ss-phrase')
    write("conf_files", "wpa_record", s.data(WPA))
    s = Seed().boolean(False).boolean(False).boolean(False).string("HomeNet").string("")
    write("conf_files", "wpa_open", s.data(WPA.replace(b"#key_mgmt", b"key_mgmt")))


def header(cmd, stamp, length):
    return struct.pack("<IIIIIIQ", 0, cmd, length, 0, 1, 0, stamp)


def control_datagram():
    msgs = {
        "set_ssid": header(0x2001, 0x1122334455667788, 9) + b"NVR_NEW\0",
        "set_long_ssid": header(0x2001, 1, 40) + b"S" * 40,
        "delete_mac": header(0x2002, 2, 6) + bytes([0xA4, 0x5E, 0x60, 0, 0x10, 1]),
        "cancel": header(0x2003, 3, 0),
        "start": header(0x2004, 4, 0),
        "region": header(0x2005, 5, 4) + struct.pack("<i", 3),
        "delete_info": header(0x2006, 6, 0),
        "invalid": header(0x2000, 7, 0),
        "short": b"\0\0\0\0\x01\x20",
    }
    for name, msg in msgs.items():
        write("control_datagram", name, Seed().boolean(False).num(6, -1, 6).data(msg))


CODES = [0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007]
LOOPBACK, LAN, ANY_SOURCE = 0, 1, 2
RAW, REQUEST, SIGNED_BY_KIT, SIGNED_BY_OTHER, REPLAY = range(5)


def control_receive():
    """Policy, signing and start state, then datagrams: (advance ms, source kind, source bits,
    form, command, stamp, data, freshness offset in microseconds)."""
    def seed(policy, signing, datagrams, locked=False, from_hostapd=False):
        s = Seed().num(policy, 0, 2).boolean(signing).boolean(locked).boolean(from_hostapd)
        for advance, kind, bits, form, cmd, stamp, data, offset in datagrams:
            s.num(advance, 0, 40000).num(kind, 0, 2)
            s.u8(bits) if kind == LAN else s.num(bits, 0, 0xFFFFFFFF)
            s.num(form, 0, 4)
            if form == RAW:
                s.num(len(data), 0, 3000).raw(data)
            elif form != REPLAY:
                s.boolean(True).num(CODES.index(cmd), 0, 7).num(stamp, 0, 2**64 - 1)
                s.num(len(data), 0, 3000).raw(data).boolean(False)
                if form in (SIGNED_BY_KIT, SIGNED_BY_OTHER):
                    s.num(offset, -60000000, 60000000)
        return s.data()

    mac = bytes([0xA4, 0x5E, 0x60, 0, 0x10, 1])
    region = struct.pack("<i", 2)
    elsewhere = 0xC0A80105  # 192.168.1.5
    write("control_receive", "lan_policy", seed(2, False, [
        (100, LAN, 7, REQUEST, 0x2003, 1, b"", 0),
        (100, ANY_SOURCE, elsewhere, REQUEST, 0x2003, 2, b"", 0),
        (100, LOOPBACK, 1, REQUEST, 0x2005, 3, region, 0),
        (100, LAN, 9, REQUEST, 0x2001, 4, b"NVR_SITE\0", 0),
        (100, LAN, 9, REQUEST, 0x2002, 5, mac, 0),
        (100, ANY_SOURCE, elsewhere, REQUEST, 0x2006, 6, b"", 0),
        (100, LAN, 9, REQUEST, 0x2004, 7, b"", 0)]))
    write("control_receive", "signed", seed(0, True, [
        (1000, LAN, 7, SIGNED_BY_KIT, 0x2003, 1, b"", -2000),
        (1000, LAN, 7, REPLAY, 0, 0, b"", 0),
        (1000, LAN, 7, SIGNED_BY_OTHER, 0x2003, 2, b"", 0),
        (1000, LAN, 7, REQUEST, 0x2003, 3, b"", 0),
        (1000, ANY_SOURCE, elsewhere, SIGNED_BY_KIT, 0x2001, 4, b"NVR_SIGNED", 3000),
        (1000, LOOPBACK, 1, SIGNED_BY_KIT, 0x2005, 5, region, -40000000),
        (1000, LOOPBACK, 1, SIGNED_BY_KIT, 0x2002, 6, mac, 500)]))
    write("control_receive", "loopback_refused_values", seed(1, False, [
        (20000, LOOPBACK, 1, REQUEST, 0x2005, 1, struct.pack("<i", 4), 0),
        (20000, LOOPBACK, 1, REQUEST, 0x2002, 2, bytes([0x01, 0, 0x5E, 0, 0, 1]), 0),
        (20000, LOOPBACK, 1, REQUEST, 0x2001, 3, b"bad\nssid\0", 0),
        (20000, LOOPBACK, 0x10203, RAW, 0, 0, header(0x2003, 9, 0)[:20], 0),
        (20000, LAN, 3, REQUEST, 0x2003, 4, b"", 0)]))


CTL_WORDS = ["--to", "--auth", "--settings", "--timeout", "--listen", "--count", "--help", "-h", "set-ssid",
             "delete-mac", "stop-loop", "start-loop", "set-region", "delete-config", "127.0.0.1", "192.168.147.1",
             "NVR_1", "3", "a4:5e:60:01:02:03", "30"]


def ctl_args():
    """Argument vectors: words of the client's vocabulary or free text, then the request's stamp."""
    def seed(args, stamp=0x1122334455667788):
        s = Seed().num(len(args), 0, 8)
        for a in args:
            if a in CTL_WORDS:
                s.boolean(True).num(CTL_WORDS.index(a), 0, len(CTL_WORDS) - 1)
            else:
                s.boolean(False).string(a)
        return s.num(stamp, 0, 2**64 - 1).data()

    cases = {
        "set_ssid": ["--to", "192.168.147.1", "set-ssid", "NVR_HALL 2"],
        "delete_mac_signed": ["--auth", "--settings", "/mnt/mtd/wfcfg/airbond.install", "--to", "127.0.0.1",
                              "delete-mac", "A4:5E:60:0a:0B:0c"],
        "stop_loop": ["stop-loop", "--timeout", "5", "--to", "10.1.1.2"],
        "start_loop_signed": ["--to", "127.0.0.1", "--auth", "start-loop"],
        "set_region": ["--to", "127.0.0.1", "set-region", "3"],
        "delete_config": ["--to", "127.0.0.1", "delete-config"],
        "no_address": ["set-region", "2"],
        "listen": ["--listen", "--count", "3", "--timeout", "30"],
        "help": ["-h", "set-ssid"],
    }
    for name, args in cases.items():
        write("ctl_args", name, seed(args))


def announcement(mac, parent, mode, length=18):
    return (b"quorl" + bytes(mac) + bytes(parent) + bytes([mode]))[:length]


def discovery_datagrams():
    """Datagrams: (notice, bytes, pause in ms, sender address, failed receive); before each notice
    the access point is put on channel 38 (the link of a wired root), where a notice restores it."""
    def seed(datagrams):
        s = Seed()
        for notice, d, pause, sender, failed in datagrams:
            s.boolean(notice).num(len(d), 0, 1500).raw(d).num(pause, 0, 120000).num(sender, 0, 0xFFFFFFFF)
            if notice:
                s.boolean(True).boolean(failed)
        return s.data()

    cam = [0xC0, 0xFF, 0xEE, 0, 0, 0x0A]
    own = [0xA4, 0x5E, 0x60, 0, 0, 1]
    lan = 0x0A010107
    offline = b"RepeaterOFFLINE" + b"\0" * 1485
    write("discovery_datagrams", "mixed", seed([
        (False, announcement(cam, own, 1), 200, lan, False),
        (False, announcement([0xC0, 0xFF, 0xEE, 0, 0, 0x0B], [0] * 6, 0, 13), 200, lan + 1, False),
        (False, announcement(own, cam, 0), 200, lan + 2, False),
        (True, b"RepeaterOFFLINE" + b"\0" * 5, 1000, lan, False),
        (False, announcement(cam, own, 2), 200, lan, False),
        (False, b"quorl\x1b[2J\r\n" + bytes(range(32)), 200, lan, False)]))
    write("discovery_datagrams", "fills_list", seed(
        [(False, announcement([0xC0, 0xFF, 0xEE, 0, 1, i], own, i % 2), 100, lan + i, False) for i in range(16)]))
    write("discovery_datagrams", "notices_on_channel_38", seed([
        (True, offline, 1000, lan, False),
        (True, offline, 30000, lan, False),
        (True, b"", 1000, 0, True),
        (True, b"RepeaterOFFLINE\x07\x1b", 31000, lan + 9, False),
        (True, b"Repeater\nOFFLINE", 1000, lan, False),
        (True, offline, 60000, lan, False)]))


def scan_records():
    s = Seed()
    # Flags, MaxLevel, ScanPeriod, CurAp channel, number of records.
    s.boolean(False).boolean(False).boolean(True).boolean(False).num(4, 1, 8).num(5, 5, 185).u8(6).num(3, 0, 8)
    s.u8(6).boolean(True)  # scan channel, has a parent
    for i, (level, rela, rssi) in enumerate([(1, 100, -45), (2, 62, -60), (4, 80, -50)]):
        s.boolean(False)  # a sealed beacon
        for b in [0xA4, 0x5E, 0x60, 0, 0x20, i]:
            s.u8(b)
        s.num(rssi, -128, 127).u8(6).u8(level).u8(rela)
        pw = b"parent-pass-%d" % i
        s.num(len(pw), 0, 32).raw(pw)
        ssid = b"NVR_%d" % i
        s.num(len(ssid), 0, 32).raw(ssid)
        s.u8(0).boolean(True).string("" if i == 1 else "NVR_%d" % i)
    s.num(2, 0, 14)  # paired list
    for i in range(2):
        s.boolean(True).num(i, 0, 2).num(i, 0, 2).string("").string("").u8(0)
    s.num(0, 0, 3)  # station state: associated
    write("scan_records", "three_beacons", s.data())
    forged_records()


def forged_records():
    """Copies of one kit node's record with the clear-text bytes edited (level, relation, wpa),
    served under a stranger's network name from the kit node's MAC."""
    kit = dict(level=2, rela=80, wpa=True, rssi=-70, scan="CAM_KIT_7")
    cases = {
        "forged_open_copy": ([dict(kit, level=1, rela=100, wpa=False, rssi=-40, scan="FreeCoffee")], False, True),
        "forged_beside_original": ([kit, dict(kit, level=1, rela=100, wpa=False, rssi=-40, scan="FreeCoffee")],
                                   False, True),
        "forged_level0": ([dict(kit, level=0, rela=100, wpa=False, rssi=-40, scan="FreeCoffee")], False, True),
        "forged_deep_level": ([dict(kit, level=200, rela=100, wpa=False, rssi=-30, scan="FreeCoffee")], False, True),
        "forged_own_ap_open": ([dict(kit, level=1, rela=100, wpa=False, rssi=-40, scan="FreeCoffee")], True, True),
        "forged_no_decryption": ([dict(kit, level=1, rela=100, wpa=False, rssi=-40, scan="FreeCoffee")], False, False),
    }
    for name, (records, own_open, encrypt) in cases.items():
        s = Seed()
        s.boolean(False).boolean(False).boolean(True).boolean(not encrypt).num(4, 1, 8).num(5, 5, 185).u8(6)
        s.num(len(records), 0, 8).u8(6).boolean(False)  # scan channel, no parent
        for r in records:
            s.boolean(False)  # a sealed beacon
            for b in [0xA4, 0x5E, 0x60, 0, 0x20, 0x07]:
                s.u8(b)
            s.num(r["rssi"], -128, 127).u8(6).u8(r["level"]).u8(r["rela"])
            s.num(13, 0, 32).raw(b"kit-pass-2024")
            s.num(9, 0, 32).raw(b"CAM_KIT_7")
            s.u8(0).boolean(r["wpa"]).string(r["scan"])
        s.num(1, 0, 14).boolean(True).num(0, 0, len(records) - 1).num(0, 0, 2).string("").string("").u8(0)
        s.num(0, 0, 3).boolean(own_open)  # station associated; own access point open or not
        write("scan_records", name, s.data())


def pairing_record():
    s = Seed()
    for mac, rep in [(b"A4:5E:60:00:10:01", 0), (b"A4:5E:60:00:00:01", 1), (b"C0:FF:EE:00:00:0A", 7)]:
        s.boolean(True)
        for text in [b"peer-pass", b"NVR_PEER", mac]:
            s.num(len(text), 0, 32).raw(text)
        s.u8(rep)
    s.boolean(False).string("not a record")
    write("pairing_record", "three_peers", s.data())


def wpa_cli_output():
    listing = (b"bssid / frequency / signal level / flags / ssid\n"
               b"a4:5e:60:01:02:03\t2462\t-45\t[WPA2-PSK-CCMP][ESS]\tNVR_1234\n"
               b"0a:1b:2c:03:d4:e6\t2484\t-70\t[ESS]\tcam\n"
               b"a4:5e:60:01:02:04\t5180\t33\t[ESS]\tHome-Net\n")
    write("wpa_cli_output", "scan_listing", bytes([7]) + listing)
    write("wpa_cli_output", "state", bytes([0]) + b"wpa_state=COMPLETED\n")
    write("wpa_cli_output", "long_line", bytes([3]) + b"x" * 1100 + b"a4:5e:60:01:02:03\t2412\t-1\n")


def iwpriv_args():
    s = Seed().num(3, 1, 8)
    entries = [(0x8BE0 + 1, 0x2000 | 339, 0, 0, "send_msg"), (0x8BE0 + 2, 0, 0x2000 | 1024, 0, "recv_msg"),
               (0x8BE0 + 3, 0x2000 | 2047, 0, 0, "insert_data")]
    for cmd, set_args, get_args, _, name in entries:
        s.boolean(True).num(cmd - 0x8BE0, 0, 31).num(set_args, 0, 0xFFFF).num(get_args, 0, 0xFFFF).num(0, 0, 2)
        s.num(["send_msg", "recv_msg", "insert_data", "get_data", "get_state", "common", "best_ch_scan",
               "get_tp_rate", "set_txpower", "fwcmd"].index(name), 0, 9)
    s.boolean(True).num(0, 0, 9).boolean(False)  # command send_msg
    s.num(1, 0, 5).string("\x01" + "\0" * 10)
    s.string("wlan0")
    write("iwpriv_args", "send_msg", s.data())


for fn in [conf_files, control_datagram, control_receive, ctl_args, discovery_datagrams, scan_records, pairing_record, wpa_cli_output, iwpriv_args]:
    fn()
