// Shared by the Linux platform's files: how it reports trouble, and which
// input files the line must not be. Calls go one way: line.cpp uses
// files.cpp and program.cpp, files.cpp uses program.cpp. A failure that makes the run useless
// ends it at once; one that spoils a single file is reported and turns the
// exit status to 1 at the end.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

// Prints "program: what: reason" to standard error and exits with status 1.
[[noreturn]] void fail(const char* what, const char* reason);
// Prints the same line, goes on, and makes the exit status 1.
void warn(const char* what, const char* reason);

// Told by the files when a file of the download list is there, whether it
// opens or not: a run that found none says so at its end and fails.
void note_input_found();

// What the line leaves to the console and to the end of the run. The line,
// above the rest, hands it down when it opens, so that nothing calls up
// into it. flush sends what the capture buffer holds: the console calls it
// first, so a report line never goes out ahead of a failed write, and the
// end of the run last. release_on_signal is the line's part of a run ended
// by a signal, called from the handler and so with async-signal-safe calls
// only: it writes out what the capture keeps, ends the exclusive mode and
// releases the lock.
void hand_over_line_cleanup(void (*flush)(), void (*release_on_signal)());

// Every signal whose default action ends the process ends the run at once,
// by that signal (status 128 + n, a core dump where it has one), but leaves
// the line as a normal end does.
// Between these two a signal waits, for a block of the capture that must go
// out whole (the capture calls them around emptying its buffer and writing
// it); let_signals_through ends the run if one came.
void hold_signals();
void let_signals_through();

// Writes all of it, again after a signal; false when a write fails, with
// errno saying why (EIO for one that takes nothing). A descriptor that does
// not block and is full is waited for: ETIMEDOUT when it has taken nothing
// for WAIT_LIMIT_NS.
bool write_all(int fd, const char* bytes, size_t size);

// Why a device path must not be opened: it goes through a symbolic link or
// a directory in a sticky directory that others may write (as /tmp), owned
// by neither the directory's owner nor this user, which could point it at
// any file of theirs (the kernel refuses such links with
// fs.protected_symlinks, but not a link inside such a directory); "" when
// it need not be refused.
std::string link_not_to_follow(const char* path);

// The name under which the download opens an input file that is this file
// (the same device and inode), or "" when it opens none.
std::string input_file_that_is(const struct stat& file);
