#include "LinkSys.h"

// Member order is the build order: the paired list is loaded first, then the radio comes up
// (WifiApControl), then the station side, which keeps a pointer to the list.
LinkSys::LinkSys(const AirbondCfg& c)
    : cfg(c.SaveCb, c.LoadCb),
      sta(&cfg),
      SetIpCb(c.SetIpCb),
      SetApIpCb(c.SetApIpCb),
      PairCb(c.PairCb),
      WifiStatusCb(c.WifiStatusCb) {}
