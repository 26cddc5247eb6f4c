// The one way the platform layer starts a program. A child owes nothing to the thread that
// starts it: it begins with an empty signal mask, the default disposition of every signal and no
// descriptor beyond 0-2. The host programs block SIGTERM and SIGINT for a signal thread and may
// ignore others, and the real daemons install plain handlers and never unblock, so a daemon
// started with an inherited mask would outlive every "killall".
#pragma once

#include <sys/types.h>

namespace quorl {

// Starts "/bin/sh -c command"; its standard output is `stdoutFd` unless that is -1. Returns the
// child's pid, or -1 with errno set when no child was started. With glibc 2.34 or later this is
// posix_spawn, the C library closing the descriptors in its vfork-style child with one
// close_range; with other C libraries SpawnShellByFork.
pid_t SpawnShell(const char* command, int stdoutFd = -1);

// SpawnShell through fork, the child resetting itself before it executes the shell: the choice
// on C libraries without a descriptor-closing spawn. Built everywhere so that it is tested.
// A shell that cannot be executed gives a child that exits with 127.
pid_t SpawnShellByFork(const char* command, int stdoutFd);

// Closes every descriptor from `first` up in the calling process with close_range, else by
// walking /proc/self/fd, else the whole descriptor table. Async-signal-safe (no allocation), for
// a forked child.
void CloseDescriptorsFrom(int first);
// The two fallbacks of CloseDescriptorsFrom; false when the listing cannot be opened.
bool CloseListedDescriptorsFrom(int first);
void CloseDescriptorTableFrom(int first);

}  // namespace quorl
