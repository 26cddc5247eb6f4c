// Installer switches of the host programs. A real device wires these actions to its buttons;
// on a bench or in the simulator they are given on the command line.
#pragma once

#include <string>

struct InstallerSwitches {
    int pairPasses = 0;        // --pair N: one-key pairing at start-up, N scan passes (about 1 s each)
    int smartLinkSeconds = 0;  // --smartlink N: monitor mode for N seconds, then back to the tree
};

// Parses the program's arguments. False, with `error` set, for an unknown or repeated switch,
// a missing or non-positive number, or --smartlink where `smartLinkAllowed` is false.
bool ParseInstallerSwitches(int argc, const char* const* argv, bool smartLinkAllowed, InstallerSwitches& out,
                            std::string& error);

// Runs one-key pairing for `passes` passes and prints its result; returns it.
int RunOneKeyPairing(int passes);

// Camera: hands every frame heard in monitor mode to the record's MonitorPacketCb for `seconds`,
// then rejoins the tree and runs the camera loop on this thread until it is cancelled.
void RunSmartLink(int seconds);
