// The guard of a port: whether the terminal that would be the line is
// another's already (the kernel console, a process's controlling terminal,
// a device another process holds open or a UUCP lock names), and why, in
// words that say how to free it. Shared by the Linux platform's line and by
// linemon, which refuse such a port alike.
#pragma once

#include <string>
#include <sys/types.h>

// The name of the kernel console that is the terminal with this device
// number (console=ttyS0 on the kernel command line), from the list of active
// consoles in the sysfs tree at sysfs; "" when it is none of them.
std::string console_name(const char* sysfs, dev_t device);
// Why that terminal may not be the line, with the way to free it, when it
// is a console; else "". The programs would send into it and linemon take
// its keyboard, and both would leave it raw at 9600 baud.
std::string system_console_reason(const char* sysfs, dev_t device);

// A pseudo-terminal's slave end (/dev/pts/N), by its device number.
bool is_pseudo_terminal(dev_t device);

// Who else has the terminal, as /proc (at proc) lets this user see: why it
// may not be the line, naming the process, or "". A terminal that is a
// process's controlling terminal is someone's live terminal (a shell, a
// getty), and a stale link of an ended linemon --pty may name one that a
// new terminal got; name is the terminal's own path, for the message.
std::string controlling_terminal_reason(const char* proc, dev_t device, const std::string& name);
// A serial device that another process has open, as fuser finds it (one's
// own processes as a user, all as root), or that a UUCP lock in lock_dir
// names a live process for (LCK..ttyUSB0, as terminal programs take).
std::string held_open_reason(const char* proc, dev_t device);
std::string uucp_lock_reason(const char* lock_dir, const std::string& name);
