// In an object file of its own: what uses only the control protocol (tests, tools) links without
// the library.
#include "RecorderControl.h"

void UseLinkLibrary(const InstallSettings& settings) {
    RecorderLinks& links = Links();
    links.runLoop = AirbondNVRLoop;
    links.cancelLoop = AirbondCancel;
    links.updateAp = UpdateApConfig;
    links.bestChannel = WifiGetBestChannel;
    links.deleteMac = WifiDelMac2MacArray;
    ProtocolSettings().ssidPassphrase = settings.ssidPassphrase;
    ProtocolSettings().channelPassphrase = settings.channelPassphrase;
}
