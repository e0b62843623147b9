// Logs what its arguments say, then exits normally (the log's exit step writes the rest).
//   printf CAT ID TEXT | null CAT ID | hresult HR CAT ID TEXT | long CAT ID N
//   result 0|1 CAT ID TEXT | raw TEXT | check TEXT (exit 3 when the fixed-name log lacks TEXT)
//   many N CAT ID | sink TEXT (a report through the standard registry sink)
#include "foundation/log/log.h"
#include "foundation/log/log_reg_key.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {
DWORD Num(const char* s) { return static_cast<DWORD>(std::strtoul(s, nullptr, 0)); }
}  // namespace

int main(int argc, char** argv) {
  using namespace Utlo::Log;
  for (int i = 1; i < argc;) {
    const std::string cmd = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) std::exit(2);
    };
    if (cmd == "printf") {
      need(3);
      LogPrintf(Num(argv[i + 1]), Num(argv[i + 2]), "%s", argv[i + 3]);
      i += 4;
    } else if (cmd == "null") {
      need(2);
      LogPrintf(Num(argv[i + 1]), Num(argv[i + 2]), nullptr);
      i += 3;
    } else if (cmd == "hresult") {
      need(4);
      LogHResult(static_cast<HRESULT>(Num(argv[i + 1])), Num(argv[i + 2]), Num(argv[i + 3]), "%s", argv[i + 4]);
      i += 5;
    } else if (cmd == "result") {
      need(4);
      LogResult(Num(argv[i + 1]) != 0, Num(argv[i + 2]), Num(argv[i + 3]), "%s", argv[i + 4]);
      i += 5;
    } else if (cmd == "long") {
      need(3);
      const std::string text(Num(argv[i + 3]), 'x');
      LogPrintf(Num(argv[i + 1]), Num(argv[i + 2]), "%s", text.c_str());
      i += 4;
    } else if (cmd == "many") {
      need(3);
      for (DWORD n = 0; n < Num(argv[i + 1]); ++n) LogPrintf(Num(argv[i + 2]), Num(argv[i + 3]), "line %u", n);
      i += 4;
    } else if (cmd == "sink") {
      need(1);
      Utlo::CModuleTraceSink::Instance()->Print("regerr open. hr[%#x],%s", 0x80070002u, argv[i + 1]);
      i += 2;
    } else if (cmd == "raw") {
      need(1);
      WriteText(argv[i + 1]);
      i += 2;
    } else if (cmd == "check") {
      need(1);
      std::string name;
      MakeLogFileName(name, false);
      std::ifstream in(name, std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      if (all.str().find(argv[i + 1]) == std::string::npos) return 3;
      i += 2;
    } else {
      return 2;
    }
  }
  return 0;
}
