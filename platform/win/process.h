// Processes in the Win32 manner: start with an argument vector (never through a shell),
// handles that are signalled when the process ends, exit codes, ending a process, the list
// of running processes, and opening documents, folders and addresses with the desktop's
// opener.
#pragma once

#include "platform/win/kernel_objects.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <vector>

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the main thread: signalled when the process ends
  DWORD dwProcessId;
  DWORD dwThreadId;
};

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// Creation flags (accepted; windows and consoles have no meaning here).
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// The program is applicationName, or else the first word of commandLine. The command line
// is split into arguments by the Windows rules (CommandLineToArgs) and handed to the
// program as its argument vector; no shell ever reads it. environment is a block of
// "NAME=value\0" texts ending in an empty one (nullptr: this process's environment).
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// STILL_ACTIVE (259) while the process runs. A process ended by a signal other than through
// TerminateProcess reports 128 + the signal number. Only a process's parent learns its
// code: another process's reports 0 once ended (or the code this process terminated it with).
// The kernel carries eight bits of an exit code; a child started here that left its code
// with pel::KeepExitCode (or ended through ExitProcess) reports all 32 bits of it.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends this process (std::exit) with the code, its 32 bits kept for the parent.
[[noreturn]] void ExitProcess(UINT exitCode);
// Kills the process (SIGKILL); its exit code becomes exitCode for this process's handles.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// Any process of this user; NULL with ERROR_INVALID_PARAMETER when there is none such.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
DWORD GetProcessId(HANDLE process);

// The ids of the running processes; bytesReturned is the bytes written (the list was cut
// when it equals cb).
BOOL EnumProcesses(DWORD* processIds, DWORD cb, DWORD* bytesReturned);

// The full path of a process's executable (module must be NULL: the main module), cut to
// size - 1 characters and terminated; the characters written, 0 on failure.
DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR fileName, DWORD size);

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // the executable's file name, without folder
};

// Only TH32CS_SNAPPROCESS is offered. The handle is closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
// FALSE with ERROR_NO_MORE_FILES after the last one.
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

// ShellExecute results of 32 or less are errors.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;  // out: > 32 on success, else an SE_ERR_ value
  LPVOID lpIDList;
  LPCSTR lpClass;
  LPVOID hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;  // out with SEE_MASK_NOCLOSEPROCESS: the started program or opener
};

// Verb NULL, "" or "open" (also "explore" for folders). An executable file is started with
// parameters split into arguments; any other file, a folder or an address (scheme://...,
// mailto:) is handed to the desktop's opener: the program named by the environment
// variable PELORIN_OPENER, else xdg-open, with the target (a file or folder made
// absolute, an address as it stands) as its only argument. A file
// or folder that does not exist gives SE_ERR_FNF. Paths may use '\' separators.
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCommand);
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

namespace pel {

struct ProcessEntry {
  DWORD processId = 0;
  DWORD parentProcessId = 0;
  DWORD threads = 0;
  std::string exeName;  // file name of the executable (the kernel's short name when unreadable)
  std::string exePath;  // full path, empty when it cannot be read
};

// The running processes, from /proc.
std::vector<ProcessEntry> ListProcesses();

// Starts program with the arguments that follow argv[0] (argv[0] is the program itself).
// A program without '/' is looked up in PATH; one named "x.exe" that does not exist is
// started as "x" when that exists (the suite's programs carry no ".exe"). workingFolder and environment ("NAME=value"
// texts) may be null for this process's own.
BOOL CreateProcessArgv(const std::string& program, const std::vector<std::string>& args,
                       const char* workingFolder, const std::vector<std::string>* environment,
                       PROCESS_INFORMATION* processInformation);

// Splits a command line as the Windows C runtime does: blanks separate arguments, double
// quotes group, 2n backslashes before a quote give n and the quote groups, 2n+1 give n
// and a literal quote, "" inside a quoted part gives a literal quote.
std::vector<std::string> CommandLineToArgs(std::string_view commandLine);

// OpenProcess + TerminateProcess + CloseHandle.
BOOL TerminateProcessById(DWORD processId, UINT exitCode);

// For the end of a program's main: "return pel::KeepExitCode(code);". When a parent started
// this process through CreateProcess, the full 32-bit code is left in the runtime folder
// for the parent's GetExitCodeProcess (the kernel hands on only the low eight bits).
// Returns the code.
int KeepExitCode(DWORD exitCode);

}  // namespace pel
