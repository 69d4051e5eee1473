#include "platform/posix/port_claims.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

#include "platform/common/printable.hpp"

// The path, then each path its links lead to in turn: the last is what
// opens. Only the last name of each is followed, as the open follows it.
std::vector<std::string> link_chain(const char* start)
{
    std::vector<std::string> chain{start};
    char target[PATH_MAX];
    for (int links = 0; links < 40; ++links) {
        const std::string& path = chain.back();
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;
        const std::string to(target, static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        chain.push_back(
            to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to);
    }
    return chain;
}

// udev gives a link that several devices claim to one of them, and may give
// it to another at the next plug-in or trigger: such a port leads to no
// board for sure. Its database keeps, for each link, a folder of the
// devices that claim it: one entry each, named by the device's number
// ("c188:0"), a link to "priority:/dev/node" in newer versions and an empty
// file in older ones. Folders are named by the path below /dev, '/' written
// as \x2f, in older versions with a leading \x2f. A relative path (a test
// build's) is taken as it is.
std::string claimed_by_several_reason(const char* device, uint8_t port_index)
{
    std::string name = device;
    if (name.starts_with("/dev/"))
        name.erase(0, 5);
    else if (name.starts_with("/"))
        return "";
    std::string escaped;
    for (char c : name)
        escaped += c == '/' ? "\\x2f" : c == '\\' ? "\\x5c" : std::string(1, c);
    std::vector<std::string> devices;
    for (const std::string& folder : {escaped, "\\x2f" + escaped}) {
        const std::string path = std::string(RUN_ROOT) + "/udev/links/" + folder;
        DIR* dir = opendir(path.c_str());
        if (!dir)
            continue;
        while (dirent* entry = readdir(dir)) {
            const std::string id = entry->d_name;
            if (id.starts_with("."))
                continue;
            char target[PATH_MAX];
            const ssize_t n = readlink((path + "/" + id).c_str(), target, sizeof target - 1);
            const std::string text = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
            std::string node;
            if (const size_t colon = text.find(':'); colon != std::string::npos) {
                node = text.substr(colon + 1);
                if (access(node.c_str(), F_OK) != 0)
                    continue; // gone, and not yet taken out
            } else {
                unsigned major_number, minor_number;
                char c;
                if (sscanf(id.c_str(), "c%u:%u%c", &major_number, &minor_number, &c) != 2)
                    continue;
                const std::string sys = std::string(SYSFS_ROOT) + "/dev/char/" + id.substr(1);
                if (access(sys.c_str(), F_OK) != 0)
                    continue;
                std::ifstream uevent(sys + "/uevent");
                std::string line;
                node = "device " + id.substr(1);
                while (std::getline(uevent, line))
                    if (line.starts_with("DEVNAME="))
                        node = "/dev/" + line.substr(8);
            }
            if (std::find(devices.begin(), devices.end(), node) == devices.end())
                devices.push_back(node);
        }
        closedir(dir);
    }
    if (devices.size() < 2)
        return "";
    std::sort(devices.begin(), devices.end());
    std::string list;
    for (size_t i = 0; i < devices.size(); ++i)
        list += (i == 0 ? "" : i + 1 == devices.size() ? " and " : ", ") + printable(devices[i]);
    const char port = static_cast<char>('1' + port_index);
    return "udev gives this link to any of " + std::to_string(devices.size()) + " devices, " +
           list + ": not sent to (tie port " + port + " to one of them: sudo s19load-port " + port +
           " DEVICE; s19load-port lists the ports)";
}
