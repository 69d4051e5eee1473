// A logic analyser's capture of the line, opened for reading as a value
// change dump: a VCD file as it is, a sigrok session (.sr, what PulseView
// saves) through sigrok-cli, which turns it into one. Told apart by their
// first bytes: a session is a zip archive.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct CaptureFile {
    std::string path;
    FILE* file = nullptr;
    bool session = false;
};

// Each prints "linemon: what: reason" and returns false when it fails.
bool open_capture(const std::string& path, CaptureFile& capture);
// 0 at the end; -1 after a read error, said.
long read_capture(CaptureFile& capture, char* buffer, size_t size);
// whole: read to its end; otherwise what makes it is stopped.
bool close_capture(CaptureFile& capture, bool whole = true);
