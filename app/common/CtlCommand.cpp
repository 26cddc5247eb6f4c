/*
 * Turns the control tool's command line into options and the options into the bytes of a request.
 * ReadCtlCommandLine hands the arguments to ParseCtlArgs, which collects options and plain words,
 * checks that they go together, and lets SetCommand validate the command and encode its argument
 * into `data`. BuildCtlRequest then puts the header in front and, if asked, the signature behind.
 * Reading the key and sending are left to the caller, and the options are meaningful only after
 * parsing succeeded.
 */
#include "CtlCommand.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ControlMessage.h"
#include "InstallSettings.h"

// Ports, limits and defaults are written out as text here, so a change to the constants or checks
// has to be repeated in this string.
const char* const kCtlUsage =
    "usage: airbond-ctl --to ADDRESS [--timeout SECONDS] [--auth [--settings FILE]] COMMAND [ARGUMENT]\n"
    "       airbond-ctl --listen [--count N] [--timeout SECONDS]\n"
    "\n"
    "Sends one request to the recorder (UDP port 32540) and waits for its reply on port 32541.\n"
    "Every command changes the recorder's state, so the recorder's address is required.\n"
    "A recorder answers only commands it carried out: a refused value gets no reply.\n"
    "\n"
    "commands:\n"
    "  set-ssid SSID      set the access point SSID (1 to 31 printable ASCII characters)\n"
    "  delete-mac MAC     remove a paired camera (aa:bb:cc:dd:ee:ff); the link loop stays stopped\n"
    "  stop-loop          stop the link loop\n"
    "  start-loop         start the link loop\n"
    "  set-region N       choose the channel for region 0, 1 or 2 by a scan, or 38 for region 3\n"
    "  delete-config      delete the stored link configuration\n"
    "\n"
    "options:\n"
    "  --to ADDRESS       recorder IPv4 address (required for every command)\n"
    "  --auth             sign the request (for a recorder with control_auth=1); reads the kit key\n"
    "                     from the installation settings (root only)\n"
    "  --settings FILE    with --auth: the installation settings file\n"
    "                     (default /mnt/mtd/wfcfg/airbond.install)\n"
    "  --timeout SECONDS  how long to wait for the reply (default 30; 0 with --listen: for ever)\n"
    "  --listen           print the recorder's start-up SSID requests (UDP port 32521)\n"
    "  --count N          with --listen: exit after N requests\n"
    "  --help             this text\n";

namespace {

bool ParseUnsigned(const char* text, unsigned long max, unsigned& out) {
    // strtoul would accept a minus sign and wrap the value round to a large positive one.
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // Overflow needs no errno test: strtoul then returns the largest unsigned long, which is above
    // the limits used here.
    if (*end != '\0' || v > max) return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Checks the argument by the protocol's own rules before anything is sent. The recorder does not
// answer a refused value, so without this a typing error would only show as a timeout.
bool SetCommand(CtlOptions& out, const std::string& name, const char* arg, std::string& error) {
    using namespace ctlmsg;
    struct Entry {
        const char* name;
        uint32_t code;
        bool needsArg;
    };
    // A new command needs a row here and, if it takes an argument, a branch below that encodes it;
    // without the branch the argument would be dropped and the data left empty.
    static const Entry kCommands[] = {
        {"set-ssid", kSetApSsid, true},         {"delete-mac", kDeleteOneMac, true},
        {"stop-loop", kCancelLinkLoop, false},  {"start-loop", kStartLinkLoop, false},
        {"set-region", kSetRegulatoryDomain, true}, {"delete-config", kDeleteWifiInfo, false},
    };
    const Entry* entry = nullptr;
    for (const Entry& e : kCommands)
        if (name == e.name) entry = &e;
    if (!entry) {
        error = "unknown command \"" + name + "\"";
        return false;
    }
    // Catches both mistakes at once: "set-ssid" alone needs an argument, "stop-loop now" has one
    // too many.
    if (entry->needsArg != (arg != nullptr)) {
        error = name + (entry->needsArg ? " needs an argument" : " takes no argument");
        return false;
    }
    out.command = name;
    out.code = entry->code;
    if (entry->code == kSetApSsid) {
        if (!ValidSsid(arg)) {
            error = "the SSID must be 1 to 31 printable ASCII characters";
            return false;
        }
        // "cam" is sent as 4 bytes. The longest SSID, 31 characters, takes 32.
        out.data.assign(arg, arg + std::strlen(arg) + 1);  // with its terminator
    } else if (entry->code == kDeleteOneMac) {
        uint8_t mac[6];
        if (!ParseMacText(arg, mac)) {
            error = "the MAC must look like aa:bb:cc:dd:ee:ff";
            return false;
        }
        if (!ValidCameraMac(mac)) {
            error = "the MAC must be a camera's: not all zero, not a group (multicast or broadcast) address";
            return false;
        }
        // Six raw bytes in the order they are written, not the text.
        out.data.assign(mac, mac + 6);
    } else if (entry->code == kSetRegulatoryDomain) {
        unsigned region;
        if (!ParseUnsigned(arg, 3, region)) {
            error = "the region must be 0, 1, 2 or 3";
            return false;
        }
        out.data.resize(4);
        // Four bytes, little-endian: region 2 is sent as 02 00 00 00.
        WriteLe32(out.data.data(), region);
    }
    return true;
}

}  // namespace

int ReadCtlCommandLine(int argc, const char* const* argv, CtlOptions& out, FILE* err) {
    std::string error;
    // A request for help also counts as success; the caller sees it in `mode` and has to print the
    // text itself.
    if (ParseCtlArgs(argc, argv, out, error)) return kCtlExitOk;
    fprintf(err, "airbond-ctl: %s\n%s", error.c_str(), kCtlUsage);
    return kCtlExitUsage;
}

// `stamp` goes into the header, `nowUs` into the signature's freshness field; `key` and `nowUs`
// are not used unless `sign` is set. Signing comes last because the tag covers the finished header
// and data.
std::vector<uint8_t> BuildCtlRequest(const CtlOptions& opt, uint64_t stamp, const ControlKey& key, uint64_t nowUs) {
    auto request = ctlmsg::BuildRequest(opt.code, stamp, opt.data.data(), opt.data.size());
    if (opt.sign) SignRequest(request, key, nowUs);
    return request;
}

bool ParseMacText(const std::string& text, uint8_t mac[6]) {
    // Six pairs of digits and five colons make 17 characters, so the fixed offsets below stay
    // inside the text.
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        // Each byte takes three characters: byte 2 is read from offsets 6 and 7, with its colon at
        // 8. The last pair has no colon after it.
        const char* p = text.c_str() + 3 * i;
        if (i < 5 && p[2] != ':') return false;
        // Both characters are tested first because strtoul alone would accept a blank or a sign,
        // as in "+1". Bytes of `mac` already parsed stay written when a later pair fails.
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) || !std::isxdigit(static_cast<unsigned char>(p[1])))
            return false;
        char pair[3] = {p[0], p[1], 0};
        mac[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
    }
    return true;
}

bool ParseCtlArgs(int argc, const char* const* argv, CtlOptions& out, std::string& error) {
    out = CtlOptions{};
    bool listen = false;
    bool countGiven = false;
    std::vector<const char*> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves the loop past it, which is why
        // `i` is captured by reference. The value is taken as it stands, even with a leading dash:
        // "--to --auth" tries "--auth" as the address and fails there.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                error = a + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        // Help ends parsing at once, so nothing after it is checked; a mistake before it is still
        // reported.
        if (a == "--help" || a == "-h") {
            out.mode = CtlOptions::Mode::Help;
            return true;
        } else if (a == "--listen") {
            listen = true;
        } else if (a == "--to") {
            const char* v = value("an address");
            in_addr probe;
            if (!v) return false;
            // Accepts numeric dotted addresses only; host names are not looked up.
            if (inet_pton(AF_INET, v, &probe) != 1) {
                error = std::string("not an IPv4 address: ") + v;
                return false;
            }
            out.address = v;
        } else if (a == "--auth") {
            out.sign = true;
        } else if (a == "--settings") {
            const char* v = value("a file");
            if (!v) return false;
            out.settingsPath = v;
        } else if (a == "--timeout") {
            const char* v = value("a number of seconds");
            if (!v) return false;
            if (!ParseUnsigned(v, 86400, out.timeoutSeconds)) {
                error = "--timeout needs a number of seconds from 0 to 86400";
                return false;
            }
        } else if (a == "--count") {
            const char* v = value("a number");
            if (!v) return false;
            // Zero passes ParseUnsigned and is refused separately.
            if (!ParseUnsigned(v, 1000000, out.listenCount) || out.listenCount == 0) {
                error = "--count needs a positive number";
                return false;
            }
            countGiven = true;
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            error = "unknown option " + a;
            return false;
        } else {
            // A lone "-" and words such as "-1" also arrive here, so "set-region -1" is answered
            // with the region rule and not as an unknown option.
            words.push_back(argv[i]);
        }
    }
    // Combinations are checked after the loop, so the order of options does not matter. This test
    // must come before the default path is filled in, after which a given path could no longer be
    // told from an absent one.
    if (!out.settingsPath.empty() && !out.sign) {
        error = "--settings only goes with --auth";
        return false;
    }
    if (out.settingsPath.empty()) out.settingsPath = kInstallSettingsPath;
    if (listen) {
        if (!words.empty()) {
            error = "--listen takes no command";
            return false;
        }
        if (out.sign) {
            error = "--auth does not go with --listen";
            return false;
        }
        out.mode = CtlOptions::Mode::Listen;
        return true;
    }
    if (countGiven) {
        error = "--count only goes with --listen";
        return false;
    }
    if (words.empty()) {
        error = "no command given";
        return false;
    }
    // A command and at most one argument; an SSID with spaces must reach the program as a single
    // word.
    if (words.size() > 2) {
        error = "too many arguments";
        return false;
    }
    out.mode = CtlOptions::Mode::Request;
    // The command is checked before the address, so an unknown command is reported as such even
    // without --to, and `out.command` is set for the message below.
    if (!SetCommand(out, words[0], words.size() == 2 ? words[1] : nullptr, error)) return false;
    if (out.address.empty()) {
        error = out.command + " needs --to ADDRESS: every command changes the recorder's state";
        return false;
    }
    return true;
}
