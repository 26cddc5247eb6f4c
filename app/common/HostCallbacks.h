// The host callbacks both programs hand to the link library: the configuration blob in
// /mnt/mtd/wfcfg/airbond.cfg (replaced atomically), the installation's address scripts, and the
// event reports on the console.
#pragma once

int cb_Save(char* data, unsigned int len);
int cb_Load(char* buf, unsigned int len);
void cb_setip(const char* ifname);
int recv_monitor_package(char* buf, int len);
void cb_setapip(const char* ifname);
void cb_pair();
void cb_wifistatus(int status);

struct AirbondCfg;
// Puts the seven callbacks above into the record.
void SetHostCallbacks(AirbondCfg& cfg);
