// PLACEHOLDER until the recorder loop lands: returns at once.
#include "LinkSys.h"

int LinkSys::NVRloop() { return 0; }
