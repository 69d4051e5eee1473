// For the Wine rows: gives a running program a console event as the
// system does, on a new thread of that process at the ctrl routine that
// calls its handlers; for CTRL_CLOSE_EVENT it then ends the process, as
// the system does once the handlers return or 5 s have passed.
//
//   console_event.exe PROGRAM.exe EVENT [timed]  (0 Ctrl-C, 1 Ctrl-Break, 2 close)
//   console_event.exe wait                       waits 60 s, with no handler of its own
//
// Prints the process's exit status in hexadecimal once it has ended, and
// with timed the milliseconds from the event to that end after it; exit
// status 1 when there is no such process or it did not end within 10 s.
// The first form skips its own process, so that the second can be the
// program: what the system's own handler makes of an event.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include <tlhelp32.h> // after windows.h, which it needs

namespace {

constexpr DWORD CLOSE_LIMIT_MS = 5000; // what the system gives a closed window
constexpr DWORD END_LIMIT_MS = 10000;

DWORD process_named(const char* name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD id = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && id == 0;
         more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, name) == 0 && entry.th32ProcessID != GetCurrentProcessId())
            id = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return id;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr DWORD WAIT_MS = 60000;
    if (argc == 2 && strcmp(argv[1], "wait") == 0) {
        Sleep(WAIT_MS);
        return 0;
    }
    const bool timed = argc == 4 && strcmp(argv[3], "timed") == 0;
    if (argc != 3 && !timed)
        return 2;
    const DWORD event = static_cast<DWORD>(atoi(argv[2]));
    const DWORD id = process_named(argv[1]);
    HANDLE process = id ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, id) : nullptr;
    if (!process) {
        printf("no process %s\n", argv[1]);
        return 1;
    }
    // At the same address in every process: the system's DLLs are mapped alike.
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
    const ULONGLONG given = GetTickCount64();
    HANDLE thread = routine
                        ? CreateRemoteThread(process, nullptr, 0, routine,
                                             reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr)
                        : nullptr;
    if (!thread) {
        printf("no thread: error %lu\n", GetLastError());
        return 1;
    }
    if (event == CTRL_CLOSE_EVENT) {
        WaitForSingleObject(thread, CLOSE_LIMIT_MS);
        TerminateProcess(process, CONTROL_C_EXIT);
    }
    CloseHandle(thread);
    DWORD status = 0;
    if (WaitForSingleObject(process, END_LIMIT_MS) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &status)) {
        printf("still running\n");
        return 1;
    }
    if (timed)
        printf("%08lX %llu\n", status, GetTickCount64() - given);
    else
        printf("%08lX\n", status);
    return 0;
}
