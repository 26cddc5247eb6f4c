// In-process private-command tool: finds a command in the driver's private table, packs its
// arguments by type and issues the private ioctl. For the commands that return data the driver is
// handed the caller's result area (the last argument) directly; nothing is decoded here.
#include "platform/iwpriv.h"

#include <iwlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kArgBufSize = 4096;
constexpr size_t kSubcmdWord = sizeof(uint32_t);
constexpr size_t kSendMsgBytes = 339;
constexpr size_t kBestChScanBytes = 224;

// Indexed by the descriptor's type field; the field has 3 bits, so the table has 8 rows.
const char* const kArgType[] = {"     ", "byte ", "char ", "", "int  ", "float", "addr ", ""};

// Commands whose answer lands in the caller's result area when they go by reference.
const char* const kResultAreaCommands[] = {"recv_msg", "get_tp_rate", "best_ch_scan",
                                           "get_data", "get_state", "common"};

// One command call, split up by set_private_cmd. The pointers are borrowed from the caller's
// argument list, so the structure must not outlive that call.
struct Command {
    char** args;           // text arguments (the result area not included)
    int count;             // number of text arguments
    char* resultArea;      // caller's result area, may be null
    const char* kept;      // argument before the result area, or the command name
    const char* ifname;
    const char* name;
};

// The length counts elements, not bytes: three packed integers occupy 12 bytes but give length 3.
// The buffer is zeroed when the structure is created with braces, and the placing code relies on
// that.
struct Packed {
    unsigned char buffer[kArgBufSize];
    int length = 0;
};

int SizeField(uint16_t args) { return args & IW_PRIV_SIZE_MASK; }
// The type sits in bits 12 to 14 of the descriptor, so the shift gives 0 to 7. The integer type,
// 0x4000, becomes 4 and selects "int" in the table.
int TypeIndex(uint16_t args) { return (args & IW_PRIV_TYPE_MASK) >> 12; }
// A command takes arguments only if its descriptor has both a type and a nonzero count.
bool HasSetArgs(const iw_priv_args& e) {
    return (e.set_args & IW_PRIV_TYPE_MASK) != 0 && SizeField(e.set_args) != 0;
}
// The comparison stops after 16 characters because a table name that fills its field has no
// terminator.
bool NameIs(const iw_priv_args& e, const char* name) {
    return std::strncmp(e.name, name, IFNAMSIZ) == 0;
}

bool IsResultAreaCommand(const iw_priv_args& e) {
    return std::any_of(std::begin(kResultAreaCommands), std::end(kResultAreaCommands),
                       [&e](const char* name) { return NameIs(e, name); });
}

// The first entry of that name wins; -1 means the driver does not offer the command.
int FindByName(const iw_priv_args* priv, int num, const char* name) {
    for (int k = 0; k < num; ++k) {
        if (NameIs(priv[k], name)) return k;
    }
    return -1;
}

// The unnamed entry that carries a sub-command with the same argument descriptors.
int FindRealEntry(const iw_priv_args* priv, int num, const iw_priv_args& sub) {
    for (int j = 0; j < num; ++j) {
        if (priv[j].name[0] == '\0' && priv[j].set_args == sub.set_args &&
            priv[j].get_args == sub.get_args) {
            return j;
        }
    }
    return -1;
}

void PrintSystemError(const char* name, unsigned int ioctlNumber, int err) {
    char text[128];
    std::fprintf(stderr, "Interface doesn't accept private ioctl...\n");
    // This prints the value strerror_r returns, not the local buffer, because the GNU form may
    // return a fixed text and leave the buffer unused.
    std::fprintf(stderr, "%s (%X): %s\n", name, ioctlNumber, strerror_r(err, text, sizeof text));
}

// Number of arguments that fit the declared count and the argument buffer (its last byte stays 0).
int ArgumentsToPack(const Command& c, uint16_t setArgs, size_t elementSize) {
    // With 4095 usable bytes there is room for 1023 four-byte integers. Arguments above the lowest
    // of the three limits are dropped without a message.
    int room = static_cast<int>((kArgBufSize - 1) / elementSize);
    return std::min({c.count, SizeField(setArgs), room});
}

// The %i format takes decimal, 0x for hexadecimal and a leading 0 for octal, so "0x10" gives 16
// and "010" gives 8. Text that is no number gives 0.
int ReadInteger(const char* text) {
    int value = 0;
    std::sscanf(text, "%i", &value);
    return value;
}

void PackBytes(const Command& c, uint16_t setArgs, Packed* out) {
    out->length = ArgumentsToPack(c, setArgs, 1);
    for (int i = 0; i < out->length; ++i) {
        // Only the low 8 bits are kept, so 300 is sent as 44.
        out->buffer[i] = static_cast<unsigned char>(ReadInteger(c.args[i]));
    }
}

void PackInts(const Command& c, uint16_t setArgs, Packed* out) {
    out->length = ArgumentsToPack(c, setArgs, sizeof(int32_t));
    for (int i = 0; i < out->length; ++i) {
        int32_t value = ReadInteger(c.args[i]);
        std::memcpy(out->buffer + i * sizeof value, &value, sizeof value);
    }
}

// Packs a single argument, the first; further ones are ignored. Two commands pass fixed-size
// binary blocks through this character type, and the rest are treated as terminated text.
void PackChars(const Command& c, const iw_priv_args& entry, Packed* out) {
    // Without an argument the driver gets an empty string, which is one zero byte.
    if (c.count == 0) {
        out->buffer[0] = '\0';
        out->length = 1;
    } else if (NameIs(entry, "send_msg")) {
        // A scan request is raw bytes with zeros inside: always its first 339 bytes.
        std::memcpy(out->buffer, c.args[0], kSendMsgBytes);
        out->length = kSendMsgBytes;
    } else if (std::strncmp(c.name, "best_ch_scan", 12) == 0) {
        // The argument is a structure, not text, so the caller must supply at least 224 readable
        // bytes. Measuring it with strlen would stop at its first zero byte.
        std::memcpy(out->buffer, c.args[0], kBestChScanBytes);
        out->length = kBestChScanBytes;
        std::printf("wrq.u.data.length = %d \n", out->length);
    } else {
        // The terminator is included if it fits. With a declared count of 4, "get_rssi" would be
        // sent as the four bytes "get_".
        size_t len = std::min({std::strlen(c.args[0]) + 1, size_t(SizeField(entry.set_args)),
                               kArgBufSize - 1});
        std::memcpy(out->buffer, c.args[0], len);
        out->length = static_cast<int>(len);
    }
    out->buffer[kArgBufSize - 1] = '\0';
    uint16_t traceWord;
    std::memcpy(&traceWord, out->buffer + 32, sizeof traceWord);
    std::printf("[line:%d]buffer = %d,wrq.u.data.length = %d\n", 387, traceWord, out->length);
}

int PackFloats(const Command& c, uint16_t setArgs, Packed* out) {
    int n = ArgumentsToPack(c, setArgs, sizeof(iwfreq));
    for (int i = 0; i < n; ++i) {
        double freq;
        if (std::sscanf(c.args[i], "%lg", &freq) != 1) {
            std::printf("Invalid float [%s]...\n", c.args[i]);
            return -1;
        }
        // A unit letter scales the number, so "2.412G" becomes 2.412e9. Without a letter the value
        // is taken as it stands.
        if (std::strchr(c.args[i], 'G')) freq *= 1e9;
        if (std::strchr(c.args[i], 'M')) freq *= 1e6;
        if (std::strchr(c.args[i], 'k')) freq *= 1e3;
        iwfreq value{};  // the conversion sets only mantissa and exponent: no stack bytes to the driver
        iw_float2freq(freq, &value);
        std::memcpy(out->buffer + i * sizeof value, &value, sizeof value);
    }
    out->length = n;
    return 0;
}

int PackAddresses(int skfd, const Command& c, uint16_t setArgs, Packed* out) {
    int n = ArgumentsToPack(c, setArgs, sizeof(sockaddr));
    for (int i = 0; i < n; ++i) {
        // Starts out as zeros, so bytes the address conversion leaves alone carry no old stack
        // contents to the driver.
        sockaddr addr{};
        if (iw_in_addr(skfd, c.ifname, c.args[i], &addr) < 0) {
            std::printf("Invalid address [%s]...\n", c.args[i]);
            return -1;
        }
        std::memcpy(out->buffer + i * sizeof addr, &addr, sizeof addr);
    }
    out->length = n;
    return 0;
}

// Converts the arguments into the type the driver declares for this command. It returns -1 on an
// unknown type, an unreadable value or a wrong fixed count, and the ioctl is then not issued.
int PackSetArguments(int skfd, const Command& c, const iw_priv_args& entry, Packed* out) {
    int rc = 0;
    switch (entry.set_args & IW_PRIV_TYPE_MASK) {
        case IW_PRIV_TYPE_BYTE: PackBytes(c, entry.set_args, out); break;
        case IW_PRIV_TYPE_INT: PackInts(c, entry.set_args, out); break;
        case IW_PRIV_TYPE_CHAR: PackChars(c, entry, out); break;
        case IW_PRIV_TYPE_FLOAT: rc = PackFloats(c, entry.set_args, out); break;
        case IW_PRIV_TYPE_ADDR: rc = PackAddresses(skfd, c, entry.set_args, out); break;
        default:
            std::fprintf(stderr, "Not implemented...\n");
            return -1;
    }
    if (rc != 0) return rc;
    // For the numeric and address types this catches too few arguments but not too many. With a
    // fixed count of 3, two arguments fail, while five were already cut to three by
    // ArgumentsToPack and pass.
    if ((entry.set_args & IW_PRIV_SIZE_FIXED) && out->length != SizeField(entry.set_args)) {
        std::printf("The command %s needs exactly %d argument(s)...\n", c.name,
                    SizeField(entry.set_args));
        return -1;
    }
    return 0;
}

void CopyInterfaceName(iwreq* wrq, const char* ifname) {
    std::strncpy(wrq->ifr_name, ifname, IFNAMSIZ - 1);
    wrq->ifr_name[IFNAMSIZ - 1] = '\0';
}

// The sub-command number takes the first four bytes of the request's inline area, and the
// arguments follow at offset 4.
void PutSubcmdWord(iwreq* wrq, uint32_t subcmd) { std::memcpy(wrq->u.name, &subcmd, kSubcmdWord); }

// Places the arguments in the request (inline or by reference); returns where the data is.
const unsigned char* PlaceData(const Command& c, const iw_priv_args* priv, int k, size_t offset,
                               uint32_t subcmd, Packed* packed, iwreq* wrq) {
    const iw_priv_args& e = priv[k];
    // Small fixed-size arguments travel inside the request, which has 16 bytes for them. With a
    // sub-command word, three integers just fit (4 + 12 = 16), while four need 20 and go by
    // reference.
    if ((e.set_args & IW_PRIV_SIZE_FIXED) &&
        static_cast<size_t>(iw_get_priv_size(e.set_args)) + offset <= IFNAMSIZ) {
        if (offset) PutSubcmdWord(wrq, subcmd);
        // Copies the whole remaining inline space, however short the arguments are. The unused
        // part is zero because the packed buffer starts zeroed.
        std::memcpy(wrq->u.name + offset, packed->buffer, IFNAMSIZ - offset);
        return reinterpret_cast<const unsigned char*>(wrq->u.name);
    }
    // A command without arguments whose fixed-size answer fits 16 bytes also uses the inline area,
    // so no pointer is handed over.
    if (!HasSetArgs(e) && (e.get_args & IW_PRIV_SIZE_FIXED) &&
        iw_get_priv_size(e.get_args) <= IFNAMSIZ) {
        if (subcmd) PutSubcmdWord(wrq, subcmd);
        return reinterpret_cast<const unsigned char*>(wrq->u.name);
    }
    // A name of 16 characters fills its field without a terminator.
    std::printf("priv[%d].name = %.*s \n", k, IFNAMSIZ, e.name);
    unsigned char* data = packed->buffer;
    // The driver receives either the packed buffer or the caller's area, not both. For these
    // commands the packed bytes are not sent, so whatever the driver must read has to be in the
    // area already.
    if (IsResultAreaCommand(e) && c.resultArea != nullptr) {
        // Puts the sub-command text where the driver will look for it. The eight letters are
        // written without a terminator, so the area must have at least 8 bytes and the caller's
        // zero fill ends the text.
        if (std::strncmp(c.kept, "get_rssi", 8) == 0) std::memcpy(c.resultArea, "get_rssi", 8);
        data = reinterpret_cast<unsigned char*>(c.resultArea);
    }
    wrq->u.data.pointer = data;
    wrq->u.data.length = static_cast<uint16_t>(packed->length);
    // By reference there is no inline room for the sub-command number, so it travels in the flags.
    wrq->u.data.flags = static_cast<uint16_t>(subcmd);
    return data;
}

int IssueCommand(int skfd, const Command& c, const iw_priv_args* priv, int num, uint32_t subcmd) {
    int k = FindByName(priv, num, c.name);
    if (k < 0) {
        std::fprintf(stderr, "Invalid command : %s\n", c.name);
        return -1;
    }
    size_t offset = 0;
    // Numbers below SIOCDEVPRIVATE are not ioctls but sub-commands. Their number moves into the
    // request, replacing one given in brackets, and the ioctl is that of the unnamed entry with
    // equal descriptors. From here on k refers to that unnamed entry.
    if (priv[k].cmd < SIOCDEVPRIVATE) {
        int j = FindRealEntry(priv, num, priv[k]);
        if (j < 0) {
            std::fprintf(stderr, "Invalid private ioctl definition for : %s\n", c.name);
            return -1;
        }
        subcmd = priv[k].cmd;
        offset = kSubcmdWord;
        k = j;
    }
    // The request may point into this buffer, so it has to live until the ioctl has returned.
    Packed packed{};
    if (HasSetArgs(priv[k]) && PackSetArguments(skfd, c, priv[k], &packed) != 0) return -1;
    iwreq wrq{};
    CopyInterfaceName(&wrq, c.ifname);
    const unsigned char* data = PlaceData(c, priv, k, offset, subcmd, &packed, &wrq);
    if (NameIs(priv[k], "insert_data")) {
        std::printf("buff_data = %x  %x  %x  \n", data[0], data[1], data[2]);
    }
    if (ioctl(skfd, priv[k].cmd, &wrq) < 0) {
        // errno is passed as an argument so that it is read before the printing inside can change
        // it.
        PrintSystemError(c.name, priv[k].cmd, errno);
        return -1;
    }
    return 0;
}

void PrintNoPrivateIoctls(const char* ifname) {
    std::fprintf(stderr, "%-8.16s  no private ioctls.\n\n", ifname);
}

void PrintEntry(const iw_priv_args& e) {
    std::printf("          %-16.16s (%.4X) : set %3d %s & get %3d %s\n", e.name, e.cmd,
                SizeField(e.set_args), kArgType[TypeIndex(e.set_args)], SizeField(e.get_args),
                kArgType[TypeIndex(e.get_args)]);
}

// Fetches the table, hands it to `list` and releases it; "no private ioctls" when empty.
template <typename List>
int WithTable(int skfd, const char* ifname, List list) {
    // iw_get_priv_info allocates the table and the caller releases it. Starting from null makes
    // the free valid when nothing was allocated.
    iw_priv_args* priv = nullptr;
    int num = iw_get_priv_info(skfd, ifname, &priv);
    if (num <= 0) {
        PrintNoPrivateIoctls(ifname);
    } else {
        list(priv, num);
    }
    std::free(priv);
    return 0;
}

// These two adapt the printing functions to the handler signature iw_enum_devices expects; the
// extra arguments are not used.
int ListInfoHandler(int skfd, char* ifname, char*[], int) { return print_priv_info(skfd, ifname); }
int ListAllHandler(int skfd, char* ifname, char*[], int) { return print_priv_all(skfd, ifname); }

bool IsAllOption(const char* arg) {
    // Two characters are compared, so longer words that begin with "-a" count as well. The version
    // option, by contrast, must match in full.
    return std::strncmp(arg, "-a", 2) == 0 || std::strcmp(arg, "--all") == 0;
}

bool IsHelpOption(const char* arg) {
    return std::strncmp(arg, "-h", 2) == 0 || std::strcmp(arg, "--help") == 0;
}

bool IsVersionOption(const char* arg) {
    return std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0;
}

bool IsDiagnostic(int count, char* args[]) {
    // The count is tested first because the later tests read args[0] and args[1], which exist only
    // from two arguments on.
    return count < 2 || IsAllOption(args[0]) || IsHelpOption(args[0]) ||
           IsVersionOption(args[0]) || IsAllOption(args[1]);
}

// The tool's listing and usage forms; none of them issues a command.
int RunDiagnostic(int skfd, int count, char* args[]) {
    // The empty list must be handled before the option tests, which read args[0]. The last branch
    // is reached for an interface name followed by the "all" option.
    if (count == 0) {
        iw_enum_devices(skfd, ListInfoHandler, nullptr, 0);
    } else if (IsAllOption(args[0])) {
        iw_enum_devices(skfd, ListAllHandler, nullptr, 0);
    } else if (IsHelpOption(args[0])) {
        std::fprintf(stderr, "Usage: iwpriv interface [private-command [private-arguments]]\n");
    } else if (IsVersionOption(args[0])) {
        return iw_print_version_info("iwpriv");
    } else if (count == 1) {
        print_priv_info(skfd, args[0]);
    } else {
        print_priv_all(skfd, args[0]);
    }
    return 0;
}

// Reads the driver's table anew for each command and frees it afterwards. The interface and the
// command name are taken off the front, and the remaining pointers go to set_private_cmd with the
// result area last.
int RunCommand(int skfd, int count, char* args[]) {
    iw_priv_args* priv = nullptr;
    int num = iw_get_priv_info(skfd, args[0], &priv);
    std::printf("[%s_%d] number = %d\n", "set_private", 633, num);
    int rc = -1;
    if (num <= 0) {
        PrintNoPrivateIoctls(args[0]);
    } else {
        rc = set_private_cmd(skfd, args + 2, count - 2, args[0], args[1], priv, num);
    }
    std::free(priv);
    return rc;
}

}  // namespace

// Any IPv4 datagram socket carries the wireless ioctls; libiw's iw_sockets_open would leave it
// inheritable by programs started meanwhile on other threads.
int iwpriv_proc(int count, char* args[]) {
    int skfd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (skfd < 0) {
        std::perror("socket");
        return -1;
    }
    // Both branches come back here, so the socket is closed whatever the outcome.
    int rc = IsDiagnostic(count, args) ? RunDiagnostic(skfd, count, args)
                                       : RunCommand(skfd, count, args);
    close(skfd);
    return rc;
}

int set_private_cmd(int skfd, char* args[], int count, const char* ifname, const char* cmdname,
                    iw_priv_args* priv, int priv_num) {
    // For {"get_rssi", area} this gives one argument, the area as result and "get_rssi" as kept.
    // For {area} alone the count is 0 and kept falls back to the command name. An empty list
    // leaves the area null.
    Command c{args, count > 0 ? count - 1 : 0, count > 0 ? args[count - 1] : nullptr,
              count >= 2 ? args[count - 2] : cmdname, ifname, cmdname};
    std::printf("args_buf_ptr = %x \n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.resultArea)));
    uint32_t subcmd = 0;
    int token;
    // A leading "[3]" selects sub-command 3 and is then removed, so the packing code does not see
    // it as an argument.
    if (c.count >= 1 && std::sscanf(c.args[0], "[%i]", &token) == 1) {
        subcmd = static_cast<uint32_t>(token);
        ++c.args;
        --c.count;
    }
    return IssueCommand(skfd, c, priv, priv_num, subcmd);
}

// Entries without a name are skipped because they only carry sub-commands and cannot be called by
// name.
int print_priv_info(int skfd, const char* ifname) {
    return WithTable(skfd, ifname, [ifname](const iw_priv_args* priv, int num) {
        std::printf("%-8.16s  Available private ioctls :\n", ifname);
        for (int k = 0; k < num; ++k) {
            if (priv[k].name[0] != '\0') PrintEntry(priv[k]);
        }
        std::printf("\n");
    });
}

// Lists the read-only commands without issuing them: there is no result area to hand them.
int print_priv_all(int skfd, const char* ifname) {
    return WithTable(skfd, ifname, [ifname](const iw_priv_args* priv, int num) {
        std::printf("%-8.16s  Available read-only private ioctl :\n", ifname);
        for (int k = 0; k < num; ++k) {
            // Read-only here means a named entry that takes no arguments and declares a nonzero
            // answer size.
            if (priv[k].name[0] != '\0' && !HasSetArgs(priv[k]) && SizeField(priv[k].get_args) != 0) {
                PrintEntry(priv[k]);
            }
        }
        std::printf("\n");
    });
}
