// In-process private-command tool over the wireless-extensions private ioctls.
#pragma once

struct iw_priv_args;

// args: interface, command, text arguments..., and last the address of the caller's result area.
int iwpriv_proc(int count, char* args[]);

int set_private_cmd(int skfd, char* args[], int count, const char* ifname, const char* cmdname,
                    iw_priv_args* priv, int priv_num);

int print_priv_info(int skfd, const char* ifname);
int print_priv_all(int skfd, const char* ifname);
