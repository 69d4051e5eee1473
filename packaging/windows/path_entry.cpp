// The installer's helper for the system PATH:
//   path_entry add DIR      appends DIR, unless PATH already names it
//                           (status 4: the entry is not ours to take out)
//   path_entry remove DIR   takes out every entry that names DIR
// The rest of PATH stays as it was, byte for byte and in its order, and the
// value keeps the type REG_EXPAND_SZ, so that its %SystemRoot% and the like
// still expand. It is written here and not in the installer's own script,
// whose strings end at 1024 characters: a longer PATH, common on a lab PC,
// would be cut. Windows program without a console, so that the installer
// shows no window for it; the exit status says how it went:
//   0 done (also: nothing to remove), 1 PATH could not be read, 2 it could
//   not be written, 3 wrong arguments, 4 nothing added: PATH named DIR before.
#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t ENVIRONMENT[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// An entry as a folder to compare: no quotes around it, no blanks at its
// ends, no closing backslash.
std::wstring folder_of(std::wstring entry)
{
    const size_t first = entry.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return L"";
    entry = entry.substr(first, entry.find_last_not_of(L" \t") - first + 1);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
        entry = entry.substr(1, entry.size() - 2);
    while (entry.size() > 1 && (entry.back() == L'\\' || entry.back() == L'/'))
        entry.pop_back();
    return entry;
}

std::wstring expanded(const std::wstring& text)
{
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0)
        return text;
    std::wstring out(size, L'\0');
    ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    out.resize(size - 1);
    return out;
}

bool same_folder(const std::wstring& a, const std::wstring& b)
{
    return !a.empty() && CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// An entry names dir as written or once its variables are expanded
// (%ProgramFiles%\s19load).
bool names(const std::wstring& entry, const std::wstring& dir)
{
    return same_folder(folder_of(entry), dir) || same_folder(folder_of(expanded(entry)), dir);
}

std::vector<std::wstring> split(const std::wstring& path)
{
    std::vector<std::wstring> entries;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(L';', start);
        entries.push_back(path.substr(start, end - start));
        if (end == std::wstring::npos)
            return entries;
        start = end + 1;
    }
}

bool read_path(HKEY key, std::wstring& path)
{
    for (;;) {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status = RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            path.clear();
            return true;
        }
        if (status != ERROR_SUCCESS || (type != REG_EXPAND_SZ && type != REG_SZ))
            return false;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        status = RegQueryValueExW(key, L"Path", nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
        if (status == ERROR_MORE_DATA)
            continue; // it grew in between
        if (status != ERROR_SUCCESS)
            return false;
        value.resize(bytes / sizeof(wchar_t));
        // The stored value may or may not hold its closing NUL.
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        path = value;
        return true;
    }
}

bool write_path(HKEY key, const std::wstring& path)
{
    const DWORD bytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       bytes) != ERROR_SUCCESS)
        return false;
    // Programs started from Explorer from now on get the new PATH.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000, nullptr);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 3;
    const std::wstring action = argv[1];
    const std::wstring dir = folder_of(argv[2]);
    if ((action != L"add" && action != L"remove") || dir.empty())
        return 3;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ENVIRONMENT, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return 1;
    std::wstring path;
    int status = 0;
    if (!read_path(key, path)) {
        status = 1;
    } else if (action == L"add") {
        bool present = false;
        for (const std::wstring& entry : split(path))
            present = present || names(entry, dir);
        // Appended after a separator of its own, so that taking it out again
        // gives back exactly what was there, a closing ";" included.
        if (present)
            status = 4;
        else if (!write_path(key, path.empty() ? dir : path + L";" + dir))
            status = 2;
    } else {
        std::wstring kept;
        bool removed = false;
        bool first = true;
        for (const std::wstring& entry : split(path)) {
            if (names(entry, dir)) {
                removed = true;
                continue;
            }
            if (!first)
                kept += L';';
            kept += entry;
            first = false;
        }
        if (removed && !write_path(key, kept))
            status = 2;
    }
    RegCloseKey(key);
    return status;
}
