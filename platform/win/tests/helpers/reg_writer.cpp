// Second-process writer for the registry tests: sets COUNT DWORD values named
// PREFIX0..PREFIX(COUNT-1) under HKEY_LOCAL_MACHINE\KEY, one open/set/close each.
// Exit code 0 when every write succeeded; otherwise the first error is printed.
//
// reg_writer --die-in-transaction KEY NAME: sets NAME under HKEY_LOCAL_MACHINE\KEY inside
// a transaction and dies (exit code 3) before it ends.
#include "platform/win/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--die-in-transaction") == 0) {
    const LONG e = pel::RegistryTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
      HKEY key = nullptr;
      LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
      const DWORD v = 1;
      if (r == ERROR_SUCCESS) r = RegSetValueExA(key, argv[3], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
      if (r == ERROR_SUCCESS) _exit(3);
      return r;
    });
    std::fprintf(stderr, "transaction failed: %ld\n", static_cast<long>(e));
    return 1;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: reg_writer KEY PREFIX COUNT\n");
    return 2;
  }
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[1], 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (e == ERROR_SUCCESS) {
      const std::string name = argv[2] + std::to_string(i);
      const DWORD v = static_cast<DWORD>(i);
      e = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
      RegCloseKey(key);
    }
    if (e != ERROR_SUCCESS) {
      std::fprintf(stderr, "write %d failed: %ld\n", i, static_cast<long>(e));
      return 1;
    }
  }
  return 0;
}
