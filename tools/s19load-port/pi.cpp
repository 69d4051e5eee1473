#include "pi.hpp"

#include "folder.hpp"
#include "ports.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

const int HEADER_TX = 14, HEADER_RX = 15;

std::string tree_root()
{
    return std::string(SYSFS_DIR) + "/firmware/devicetree/base";
}

bool read_all(const std::string& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    data = text.str();
    return true;
}

// A property of big-endian 32-bit cells.
std::vector<uint32_t> cells(const std::string& path)
{
    std::string data;
    std::vector<uint32_t> values;
    if (!read_all(path, data))
        return values;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) {
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j)
            v = v << 8 | static_cast<unsigned char>(data[i + j]);
        values.push_back(v);
    }
    return values;
}

// A property of strings, each ended by a NUL.
std::vector<std::string> strings(const std::string& path)
{
    std::string data;
    std::vector<std::string> values;
    if (!read_all(path, data))
        return values;
    std::istringstream in(data);
    std::string s;
    while (std::getline(in, s, '\0'))
        values.push_back(s);
    return values;
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The node whose phandle is this one, "" when none.
std::string node_of(const std::string& dir, uint32_t phandle)
{
    const std::vector<uint32_t> own = cells(dir + "/phandle");
    if (own.size() == 1 && own[0] == phandle)
        return dir;
    for (const std::string& name : names_in(dir)) {
        const std::string child = dir + "/" + name;
        if (!is_dir(child))
            continue;
        const std::string found = node_of(child, phandle);
        if (!found.empty())
            return found;
    }
    return "";
}

// A pin group of the BCM283x's GPIO block (brcm,pins: numbers) or of the
// Pi 5's RP1 (pins: "gpio14" names).
bool group_has_header_pins(const std::string& group)
{
    bool tx = false, rx = false;
    for (const uint32_t pin : cells(group + "/brcm,pins")) {
        tx = tx || pin == HEADER_TX;
        rx = rx || pin == HEADER_RX;
    }
    for (const std::string& pin : strings(group + "/pins")) {
        tx = tx || pin == "gpio" + std::to_string(HEADER_TX);
        rx = rx || pin == "gpio" + std::to_string(HEADER_RX);
    }
    return tx && rx;
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string board_model()
{
    std::ifstream in(tree_root() + "/model", std::ios::binary);
    std::string model;
    std::getline(in, model, '\0');
    return model;
}

// Whether one of the node's pinctrl-0 groups holds the header's pins.
bool node_has_header_pins(const std::string& node)
{
    if (node.empty())
        return false;
    for (const uint32_t phandle : cells(node + "/pinctrl-0")) {
        const std::string group = node_of(tree_root(), phandle);
        if (!group.empty() && group_has_header_pins(group))
            return true;
    }
    return false;
}

} // namespace

bool has_header_pins(const std::string& device_dir)
{
    const std::string model = board_model();
    if (model.rfind("Raspberry Pi", 0) != 0)
        return false;
    const std::string sysfs = real_path(SYSFS_DIR);
    // Since Linux 6.5 the tty's device is the serial core's port, below the
    // UART's own device that has the node.
    std::string dir = device_dir;
    for (; dir.size() > sysfs.size(); dir = dir.substr(0, dir.rfind('/'))) {
        struct stat st;
        if (stat((dir + "/of_node").c_str(), &st) == 0)
            break;
    }
    if (dir.size() <= sysfs.size())
        return false;
    const std::string node = real_path(dir + "/of_node");
    if (node_has_header_pins(node))
        return true;
    // Raspberry Pi's own trees may leave a UART's pin group empty for the
    // firmware to set (Bluetooth switched off, for one); that firmware
    // keeps the alias serial0 on the header's UART, but for the Pi 5's
    // debug connector.
    const std::string root = real_path(tree_root());
    for (const std::string& alias : names_in(root + "/aliases")) {
        const std::vector<std::string> path = strings(root + "/aliases/" + alias);
        if (alias.rfind("serial", 0) == 0 && !path.empty() &&
            node_has_header_pins(real_path(root + path[0])))
            return false;
    }
    const std::vector<std::string> serial0 = strings(root + "/aliases/serial0");
    return model.rfind("Raspberry Pi 5", 0) != 0 && !serial0.empty() &&
           real_path(root + serial0[0]) == node;
}

bool is_header_uart(const std::string& tty_name)
{
    if (tty_name.empty() || tty_name.find('/') != std::string::npos || tty_name[0] == '.')
        return false;
    const std::string device =
        real_path(std::string(SYSFS_DIR) + "/class/tty/" + tty_name + "/device");
    return !device.empty() && has_header_pins(device);
}

std::string pi_console_way_out(const std::string& tty_name)
{
    if (board_model().rfind("Raspberry Pi", 0) != 0)
        return "";
    return "remove console=serial0,115200 (or the console= that names " + tty_name +
           ") from cmdline.txt in /boot/firmware, and reboot";
}
