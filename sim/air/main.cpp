// airbond-sim: runs the whole kit on one machine, and acts on a running world.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Air.h"
#include "NodeSandbox.h"
#include "Wire.h"

namespace {

using namespace airsim;

struct Command {
    const char* name;
    const char* usage;  // after "airbond-sim "
    const char* what;
};

// Feeds the help texts and FindCommand only; what a command does is decided in main and Control,
// so a new entry needs code there too. Each usage string ends in a newline, which Usage relies on
// to separate commands.
constexpr Command kCommands[] = {
    {"run",
     "run [WORLD.json] [--until-converged] [--timeout S] [--json FILE] [--svg FILE] [--logs DIR]\n"
     "                       [--stable S]  (seconds the tree must hold still; default 20)\n"
     "                       [--web [ADDR:]PORT]  (a live page of the world; ADDR 127.0.0.1 unless given)\n",
     "Boots the world (the built-in default without WORLD) and runs it until Ctrl-C, TERM or the time-out.\n"},
    {"status", "status [--json]\n",
     "The running world's nodes: role, MAC, power, advertised level, parent, rooted, RSSI.\n"},
    {"exec", "exec NODE -- CMD [ARGS...]\n", "Runs a command inside a node; its exit code is passed on.\n"},
    {"event", "event NODE power-off|power-on|unplug-eth|plug-eth\n", "Switches a node or its cable.\n"},
    {"link", "link A B RSSI|model\n",
     "Fixes the signal between two nodes (dBm), or returns it to the radio model.\n"},
    {"move", "move NODE X Y\n", "Moves a node (metres).\n"},
    {"kill", "kill NODE hostapd|wpa_supplicant\n", "Kills a daemon, as a crash would.\n"},
};

constexpr const char* kWorldChoice =
    "The commands after run act on the running world; with several running, name one with\n"
    "--world ID (or AIRBOND_SIM_WORLD=ID).\n";

std::string Usage() {
    std::string text;
    for (const Command& c : kCommands) {
        // The text is empty only on the first pass, so the first command gets "usage: " and the
        // later ones seven spaces, which lines them up.
        text += std::string(text.empty() ? "usage: " : "       ") + "airbond-sim " + c.usage;
    }
    return text + kWorldChoice;
}

std::string CommandUsage(const Command& c) {
    std::string text = std::string("usage: airbond-sim ") + c.usage + c.what;
    // The note on choosing a world is left out for run, which starts a world instead of addressing
    // one.
    return std::strcmp(c.name, "run") == 0 ? text : text + kWorldChoice;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// --help or -h among the command's own words; those after "--" belong to the command exec runs.
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// readlink does not end its result with a NUL, so the string is built from the returned length. A
// failure gives an empty string.
std::string SelfExe() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Joins text only: "logs" in /tmp becomes /tmp/logs, and parts such as ".." are kept. An empty
// path, an absolute one, or a failing getcwd gives the input back.
std::string Absolute(const std::string& path) {
    char cwd[4096];
    if (path.empty() || path[0] == '/' || !getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Prints its own message, so callers just return 2, the same exit code main uses for a WorldError.
bool RequireRoot() {
    if (geteuid() == 0) return true;
    std::fprintf(stderr, "airbond-sim: must run as root: every node gets its own network, mount and PID "
                         "namespaces (try: sudo airbond-sim ...)\n");
    return false;
}

int Run(std::vector<std::string> args) {
    RunOptions opt;
    opt.selfExe = SelfExe();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the word after the option and moves i onto it, so that the loop does not read it
        // again as an option: "--timeout 60" uses up two words. It must be called once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw WorldError(a + " needs a value");
            return args[++i];
        };
        if (a == "--until-converged") {
            opt.untilConverged = true;
        } else if (a == "--timeout") {
            opt.timeoutSeconds = std::atof(value().c_str());
        } else if (a == "--stable") {
            opt.stableSeconds = std::atof(value().c_str());
        } else if (a == "--json") {
            opt.jsonPath = value();
        } else if (a == "--svg") {
            opt.svgPath = value();
        } else if (a == "--web") {
            WebEndpoint web;
            std::string error;
            if (!ParseWebEndpoint(value(), web, error)) throw WorldError(error);
            opt.web = web;
        } else if (a == "--logs") {
            opt.logsDir = Absolute(value());
        } else if (a.compare(0, 2, "--") != 0 && opt.worldPath.empty()) {
            // The first word not starting with "--" is the world file. A second one finds
            // worldPath filled and is reported as an unknown option.
            opt.worldPath = a;
        } else {
            throw WorldError("unknown option " + a);
        }
    }
    // The world is read and validated before the root check, so mistakes in a world file show up
    // without root.
    WorldConfig world = opt.worldPath.empty() ? DefaultWorld() : LoadWorld(opt.worldPath);
    if (!RequireRoot()) return 2;
    Air air(std::move(world), opt);
    return air.Run();
}

// A name given by the caller wins over AIRBOND_SIM_WORLD. Without either, the choice is made only
// when exactly one world is found; with two, say a and b, the error lists both instead of picking
// one. A directory that cannot be opened counts as no running world.
std::string FindWorld(std::string wanted) {
    if (wanted.empty() && getenv("AIRBOND_SIM_WORLD")) wanted = getenv("AIRBOND_SIM_WORLD");
    std::vector<std::string> running;
    if (DIR* d = opendir("/run/airbond-sim")) {
        while (dirent* e = readdir(d)) {
            std::string id = e->d_name;
            if (id[0] == '.') continue;
            // This tests only that the socket path exists. Whether a world replies on it shows
            // later, in AskWorld.
            if (access(("/run/airbond-sim/" + id + "/air.sock").c_str(), F_OK) == 0) running.push_back(id);
        }
        closedir(d);
    }
    if (!wanted.empty()) {
        for (auto& id : running) {
            if (id == wanted) return id;
        }
        throw WorldError("no running world " + wanted);
    }
    if (running.empty()) throw WorldError("no world is running (start one with airbond-sim run)");
    if (running.size() > 1) {
        std::string list;
        for (auto& id : running) list += " " + id;
        throw WorldError("several worlds are running, name one with --world:" + list);
    }
    return running[0];
}

// The first field of an answer is the verdict. After "ok" the following fields are the result;
// otherwise the second field, if there is one, is the reason and becomes the error text.
std::vector<std::string> AskWorld(const std::string& world, const std::vector<std::string>& request) {
    std::vector<std::string> answer;
    if (!Ask("/run/airbond-sim/" + world + "/air.sock", request, answer)) {
        throw WorldError("world " + world + " does not answer");
    }
    if (answer[0] != "ok") throw WorldError(answer.size() > 1 ? answer[1] : "refused");
    return answer;
}

int Control(const std::string& command, std::vector<std::string> args) {
    if (!RequireRoot()) return 2;
    std::string world;
    // The search stops at "--" so that a --world meant for the command exec runs stays with that
    // command. Option and value are both erased because the checks below count words: "link
    // --world w a b -60" must leave the three words a, b and -60.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--") break;
        if (args[i] == "--world") {
            world = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    world = FindWorld(world);
    if (command == "status") {
        bool json = args.size() == 1 && args[0] == "--json";
        if (!args.empty() && !json) throw WorldError(Usage());
        auto answer = AskWorld(world, {json ? "status-json" : "status"});
        std::printf("%s%s", answer.size() > 1 ? answer[1].c_str() : "", json ? "\n" : "");
        return 0;
    }
    if (command == "exec") {
        // What must remain is the node, "--" and at least one word of the command, hence three.
        if (args.size() < 3 || args[1] != "--") throw WorldError(Usage());
        auto answer = AskWorld(world, {"node", args[0]});
        pid_t pid = std::atoi(answer[1].c_str());
        // The answer holds "ok", the PID and then the environment entries, so these start at the
        // third field.
        std::vector<std::string> env(answer.begin() + 2, answer.end());
        return RunInNode(pid, std::vector<std::string>(args.begin() + 2, args.end()), env);
    }
    // The counts leave out the command word itself: "event cam1 power-off" has two. Only the
    // number of words is checked here; their meaning is left to the world, whose refusal comes
    // back as a WorldError from AskWorld.
    static const std::pair<const char*, size_t> arity[] = {{"event", 2}, {"link", 3}, {"move", 3}, {"kill", 2}};
    for (auto& [name, count] : arity) {
        if (command == name) {
            if (args.size() != count) throw WorldError(Usage());
            std::vector<std::string> request = {command};
            request.insert(request.end(), args.begin(), args.end());
            AskWorld(world, request);
            return 0;
        }
    }
    throw WorldError(Usage());
}

}  // namespace

int main(int argc, char** argv) {
    // An internal entry point, tested before the normal commands and absent from kCommands, so the
    // help does not show it. The program name and this word are both dropped from what
    // NodeInitMain gets.
    if (argc >= 2 && std::strcmp(argv[1], "__node") == 0) return NodeInitMain(argc - 2, argv + 2);
    const std::string command = argc >= 2 ? argv[1] : "";
    if (argc < 2 || command == "help" || command == "--help" || command == "-h") {
        // Help that was asked for goes to stdout with exit code 0; a call without a command is a
        // usage error, on stderr with code 2.
        std::fputs(Usage().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    const Command* known = FindCommand(command);
    // Answered before Run or Control is entered, so help needs neither root nor a running world.
    if (known && AsksForHelp(args)) {
        std::fputs(CommandUsage(*known).c_str(), stdout);
        return 0;
    }
    try {
        if (command == "run") return Run(args);
        return Control(command, args);
    } catch (const WorldError& e) {
        std::fprintf(stderr, "airbond-sim: %s\n", e.what());
        return 2;
    }
}
