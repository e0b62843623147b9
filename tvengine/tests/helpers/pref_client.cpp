// A plain client of the TV engine library that opens the settings dialog: a Qt widgets
// program that neither links the browser engine nor asks for shared OpenGL contexts,
// reaching Pelsetup2Lib (and through it the settings module) only by class identifier.
// Once the dialog's window is found (by its title) it prints "shown" and closes the
// dialog through the engine; it prints "opened <hr>" once DoPrefDialog2 has come back,
// then "end".
#include "interface/pelsetup2_lib.h"
#include "platform/com/class_table.h"
#include "platform/win/loop/message_queue.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 1;
  {
    CComPtr<IAppEngine2> engine;
    if (SUCCEEDED(engine.CoCreateInstance(CLSID_CAppEngineObj, nullptr, CLSCTX_INPROC_SERVER))) {
      QTimer poll;
      poll.setInterval(100);
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!FindWindowA(nullptr, "PELORIN Veru設定")) return;
        poll.stop();
        std::printf("shown\n");
        // The page has a moment to load before it is asked to close.
        QTimer::singleShot(1500, [&engine] { engine->ClosePrefDialog2(nullptr); });
      });
      poll.start();
      const HRESULT hr = engine->DoPrefDialog2(nullptr);
      std::printf("opened %08X\n", static_cast<unsigned>(hr));
      rc = 0;
    }
  }
  std::printf("end\n");
  std::fflush(stdout);
  CoUninitialize();
  return rc;
}
