#include "capture_file.hpp"

#include <cerrno>
#include <cstring>

#include "console.hpp"
#include "platform/common/printable.hpp"
#include "sigrok_session.hpp"

namespace {

constexpr char ZIP_MAGIC[] = "PK\x03\x04";

} // namespace

bool open_capture(const std::string& path, CaptureFile& capture)
{
    capture.path = path;
    FILE* file = open_for_reading(path);
    if (!file) {
        print_to(stderr, "linemon: %s: cannot open: %s\n", printable(path).c_str(),
                 strerror(errno));
        return false;
    }
    char head[4] = {};
    const size_t got = fread(head, 1, sizeof head, file);
    capture.session = got == sizeof head && memcmp(head, ZIP_MAGIC, sizeof head) == 0;
    if (!capture.session) {
        rewind(file);
        capture.file = file;
        return true;
    }
    fclose(file);
    capture.file = open_session(path);
    return capture.file != nullptr;
}

long read_capture(CaptureFile& capture, char* buffer, size_t size)
{
    const size_t got = fread(buffer, 1, size, capture.file);
    if (got == 0 && ferror(capture.file)) {
        print_to(stderr, "linemon: %s: read failed: %s\n", printable(capture.path).c_str(),
                 strerror(errno));
        return -1;
    }
    return static_cast<long>(got);
}

bool close_capture(CaptureFile& capture, bool whole)
{
    if (!capture.file)
        return true;
    FILE* file = capture.file;
    capture.file = nullptr;
    if (capture.session)
        return close_session(file, capture.path, whole);
    fclose(file);
    return true;
}
