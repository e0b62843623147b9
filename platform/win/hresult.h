// HRESULT values and Win32 error codes, and the per-thread last error.
#pragma once

#include "platform/win/types.h"

#include <string>

using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MAKE_HRESULT(unsigned sev, unsigned fac, unsigned code) {
  return static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) |
                              static_cast<DWORD>(code & 0xFFFF));
}
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFF; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFF; }
constexpr DWORD HRESULT_SEVERITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 31) & 1; }

inline constexpr unsigned FACILITY_NULL = 0;
inline constexpr unsigned FACILITY_RPC = 1;
inline constexpr unsigned FACILITY_DISPATCH = 2;
inline constexpr unsigned FACILITY_ITF = 4;
inline constexpr unsigned FACILITY_WIN32 = 7;

constexpr HRESULT H(std::uint32_t v) { return static_cast<HRESULT>(v); }

// Generic results.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = H(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = H(0x80004001);
inline constexpr HRESULT E_OUTOFMEMORY = H(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = H(0x80070057);
inline constexpr HRESULT E_NOINTERFACE = H(0x80004002);
inline constexpr HRESULT E_POINTER = H(0x80004003);
inline constexpr HRESULT E_HANDLE = H(0x80070006);
inline constexpr HRESULT E_ABORT = H(0x80004004);
inline constexpr HRESULT E_FAIL = H(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = H(0x80070005);
inline constexpr HRESULT E_PENDING = H(0x8000000A);

// COM and class-factory results.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = H(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = H(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = H(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = H(0x80040150);
inline constexpr HRESULT CO_E_NOTINITIALIZED = H(0x800401F0);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = H(0x80080005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = H(0x80080008);
inline constexpr HRESULT CO_E_CLASSSTRING = H(0x800401F3);
inline constexpr HRESULT CO_E_OBJISREG = H(0x800401FB);
inline constexpr HRESULT RPC_E_CALL_COMPLETE = H(0x80010117);
inline constexpr HRESULT RPC_E_CHANGED_MODE = H(0x80010106);
inline constexpr HRESULT RPC_E_DISCONNECTED = H(0x80010108);
inline constexpr HRESULT RPC_E_SERVERFAULT = H(0x80010105);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = H(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = H(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = H(0x80040202);
inline constexpr HRESULT SELFREG_E_CLASS = H(0x80040201);
inline constexpr HRESULT TYPE_E_OUTOFBOUNDS = H(0x80028CA1);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = H(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = H(0x8002801D);

// Automation results.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = H(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = H(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = H(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = H(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = H(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = H(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = H(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = H(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = H(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = H(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = H(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = H(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = H(0x8002000F);

// Win32 error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_PARTIAL_COPY = 299;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
inline constexpr DWORD ERROR_ALREADY_INITIALIZED = 1247;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr DWORD RPC_S_CALL_FAILED = 1726;
inline constexpr DWORD ERROR_BAD_CONFIGURATION = 1610;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                      : static_cast<HRESULT>((e & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The last error of the calling thread, as GetLastError/SetLastError keep it.
DWORD GetLastError();
void SetLastError(DWORD error);

// The Win32 error that best describes an errno value.
DWORD Win32ErrorFromErrno(int err);

// A short English description of an HRESULT or Win32 error, for logs and tools.
std::string DescribeHResult(HRESULT hr);

// Media streaming results (filter graphs, pins, allocators).
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = H(0x00040103);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = H(0x0004022D);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = H(0x00040270);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = H(0x00040237);
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = H(0x00040242);
inline constexpr HRESULT VFW_S_CANT_CUE = H(0x00040268);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = H(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = H(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = H(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = H(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = H(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = H(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = H(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = H(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = H(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = H(0x80040209);
// IAsyncReader::Length's answer: the total is an estimate (the file may still grow).
inline constexpr HRESULT VFW_S_ESTIMATED = H(0x00040260);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = H(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = H(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = H(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = H(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = H(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = H(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = H(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = H(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = H(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = H(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = H(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = H(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = H(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = H(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = H(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = H(0x80040219);
inline constexpr HRESULT VFW_E_STATE_CHANGED = H(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = H(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = H(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = H(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = H(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = H(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = H(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = H(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = H(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = H(0x8004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = H(0x8004022E);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = H(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = H(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = H(0x80040252);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = H(0x8004025F);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = H(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = H(0x80040266);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = H(0x8004022F);
