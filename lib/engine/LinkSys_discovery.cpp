// PLACEHOLDER until the discovery broadcasts land.
#include "LinkSys.h"

void LinkSys::sendpacket(const void*, int) {}
int LinkSys::CreateBroadcast() { return 0; }
void LinkSys::CreateBroadcast2() {}
void LinkSys::StartOfflineListener() {}
