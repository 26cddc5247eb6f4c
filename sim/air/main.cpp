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

constexpr const char* kUsage =
    "usage: airbond-sim run [WORLD.json] [--until-converged] [--timeout S] [--json FILE] [--svg FILE] [--logs DIR]\n"
    "                       [--stable S]  (seconds the tree must hold still; default 20)\n"
    "                       [--web [ADDR:]PORT]  (a live page of the world; ADDR 127.0.0.1 unless given)\n"
    "       airbond-sim status [--json]\n"
    "       airbond-sim exec NODE -- CMD [ARGS...]\n"
    "       airbond-sim event NODE power-off|power-on|unplug-eth|plug-eth\n"
    "       airbond-sim link A B RSSI|model\n"
    "       airbond-sim move NODE X Y\n"
    "       airbond-sim kill NODE hostapd|wpa_supplicant\n"
    "The commands after run act on the running world; with several running, name one with\n"
    "--world ID (or AIRBOND_SIM_WORLD=ID).\n";

std::string SelfExe() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string Absolute(const std::string& path) {
    char cwd[4096];
    if (path.empty() || path[0] == '/' || !getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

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
            opt.worldPath = a;
        } else {
            throw WorldError("unknown option " + a);
        }
    }
    WorldConfig world = opt.worldPath.empty() ? DefaultWorld() : LoadWorld(opt.worldPath);
    if (!RequireRoot()) return 2;
    Air air(std::move(world), opt);
    return air.Run();
}

std::string FindWorld(std::string wanted) {
    if (wanted.empty() && getenv("AIRBOND_SIM_WORLD")) wanted = getenv("AIRBOND_SIM_WORLD");
    std::vector<std::string> running;
    if (DIR* d = opendir("/run/airbond-sim")) {
        while (dirent* e = readdir(d)) {
            std::string id = e->d_name;
            if (id[0] == '.') continue;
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
        if (!args.empty() && !json) throw WorldError(kUsage);
        auto answer = AskWorld(world, {json ? "status-json" : "status"});
        std::printf("%s%s", answer.size() > 1 ? answer[1].c_str() : "", json ? "\n" : "");
        return 0;
    }
    if (command == "exec") {
        if (args.size() < 3 || args[1] != "--") throw WorldError(kUsage);
        auto answer = AskWorld(world, {"node", args[0]});
        pid_t pid = std::atoi(answer[1].c_str());
        std::vector<std::string> env(answer.begin() + 2, answer.end());
        return RunInNode(pid, std::vector<std::string>(args.begin() + 2, args.end()), env);
    }
    static const std::pair<const char*, size_t> arity[] = {{"event", 2}, {"link", 3}, {"move", 3}, {"kill", 2}};
    for (auto& [name, count] : arity) {
        if (command == name) {
            if (args.size() != count) throw WorldError(kUsage);
            std::vector<std::string> request = {command};
            request.insert(request.end(), args.begin(), args.end());
            AskWorld(world, request);
            return 0;
        }
    }
    throw WorldError(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "__node") == 0) return NodeInitMain(argc - 2, argv + 2);
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "run") return Run(args);
        return Control(command, args);
    } catch (const WorldError& e) {
        std::fprintf(stderr, "airbond-sim: %s\n", e.what());
        return 2;
    }
}
