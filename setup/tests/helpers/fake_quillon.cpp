// A stand-in for the programs the configuration program stops and starts.
//   fake_quillon serve   shows the reservation manager's window "QUILLON Window", prints
//                        "ready" and ends (printing "quit") when the window gets command 102
//   fake_quillon         (started by name from the install folder) appends its own file
//                        name to <instance root>/starts and ends
#include "platform/win/loop/message_queue.h"
#include "platform/win/paths.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc == 1) {
    const auto file = pel::InstanceRoot() / "starts";
    if (std::FILE* f = std::fopen(file.c_str(), "a")) {
      std::fprintf(f, "%s\n", std::filesystem::path(argv[0]).filename().c_str());
      std::fclose(f);
    }
    return 0;
  }
  if (std::string(argv[1]) != "serve") return 64;
  QCoreApplication app(argc, argv);
  pel::EnsureThreadQueue();
  HWND w = pel::CreateMessageWindow("QuillonWindowClass", "QUILLON Window",
                                    [&](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
                                      if (msg == WM_COMMAND && (wp & 0xFFFF) == 102) {
                                        std::printf("quit\n");
                                        std::fflush(stdout);
                                        app.quit();
                                      }
                                      return 0;
                                    });
  if (!w) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
