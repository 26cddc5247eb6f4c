// PLACEHOLDER until the camera loop lands: returns at once.
#include "LinkSys.h"

int LinkSys::loop() { return 0; }
int LinkSys::go() { return 0; }
