// Runs a program under Wine with a stand-in for the display's vertical blank.
//
//   repaint_pump.exe PROGRAM [ARGUMENTS...]
//
// JUCE's Windows windows hand their repaints to the system only when a thread
// waiting on IDXGIOutput::WaitForVBlank wakes up, and Wine's DXGI does not
// implement that call: under Wine a JUCE window shows only what it painted
// when it was first shown, whatever its timers and clicks change. This
// program starts PROGRAM and, about 30 times a second, marks every visible window
// of that process as needing a repaint, so the window paints what it holds
// now, as it would on Windows within a frame. It ends with PROGRAM's exit code.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
constexpr DWORD pumpIntervalMs = 33;

BOOL CALLBACK invalidateWindowOfProcess (HWND window, LPARAM processId)
{
    DWORD owner = 0;
    GetWindowThreadProcessId (window, &owner);

    if (owner == (DWORD) processId && IsWindowVisible (window))
        RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);

    return TRUE;
}

// The command line after this program's own name, as the child should get it.
std::wstring childCommandLine()
{
    int count = 0;
    auto** arguments = CommandLineToArgvW (GetCommandLineW(), &count);
    std::wstring line;

    for (int i = 1; i < count; ++i)
    {
        if (! line.empty())
            line += L' ';

        line += L'"';
        line += arguments[i];
        line += L'"';
    }

    LocalFree (arguments);
    return line;
}
} // namespace

int main()
{
    auto commandLine = childCommandLine();

    if (commandLine.empty())
    {
        std::fwprintf (stderr, L"usage: repaint_pump.exe PROGRAM [ARGUMENTS...]\n");
        return 2;
    }

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION child {};

    if (! CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
    {
        std::fwprintf (stderr, L"repaint_pump: cannot start %ls (error %lu)\n", commandLine.c_str(), GetLastError());
        return 2;
    }

    CloseHandle (child.hThread);

    while (WaitForSingleObject (child.hProcess, pumpIntervalMs) == WAIT_TIMEOUT)
        EnumWindows (invalidateWindowOfProcess, (LPARAM) child.dwProcessId);

    DWORD exitCode = 1;
    GetExitCodeProcess (child.hProcess, &exitCode);
    CloseHandle (child.hProcess);
    return (int) exitCode;
}
