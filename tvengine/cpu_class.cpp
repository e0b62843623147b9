#include "tvengine/cpu_class.h"

#include "platform/win/threads.h"
#include "platform/win/trace.h"
#include "tvengine/dispatch_helpers.h"

#include <unistd.h>

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define PEL_HAVE_CPUID 1
#endif

PEL_TRACE_CHANNEL(cpuclass);

namespace pelsetup2 {

CpuRecord CpuRecordOf(const char (&vendor)[13], std::uint32_t eax, std::uint32_t ebx) {
  CpuRecord r;
  const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
  const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
  if (!intel && !amd) return r;
  r.stepping = eax & 0xF;
  r.model = (eax >> 4) & 0xF;
  r.family = (eax >> 8) & 0xF;
  r.type = (eax >> 12) & 0xF;
  if (intel) {
    r.vendor = 1;
    r.brandIndex = ebx & 0xF;
    r.celeron = eax == 0x6B1 ? 1 : 0;
  } else {
    r.vendor = 2;
  }
  return r;
}

CpuRecord DetectCpu() {
#ifdef PEL_HAVE_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return {};
  char vendor[13] = {};
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
  return CpuRecordOf(vendor, eax, ebx);
#else
  return {};
#endif
}

double ProcessorLineFactor(const CpuRecord& cpu) {
  if (cpu.vendor == 1) {
    switch (cpu.brandIndex) {
      case 2:
      case 4:
        return 0.9;
      case 3:
        return cpu.celeron == 1 ? 0.85 : 0.9;
      case 8:
      case 9:
      case 10:
      case 11:
        return 1.0;
      default:
        return 0.8;
    }
  }
  if (cpu.vendor == 2) {
    switch (cpu.model) {
      case 1:
      case 2:
      case 4:
      case 6:
      case 8:
        return 0.85;
      default:
        return 0.8;
    }
  }
  return 0.8;
}

double SystemFactor(int systemClass) {
  return systemClass == 2 ? 1.0 : 0.85;
}

double CpuRating(double clockMHz, const CpuRecord& cpu, int systemClass, bool multiprocessor) {
  const double n = multiprocessor ? 1.2 : 1.0;
  return n * SystemFactor(systemClass) * ProcessorLineFactor(cpu) * clockMHz;
}

int CpuClassOf(double x) {
  if (!(x >= 500) || !(x < 10000)) return 1;  // also not a number
  if (x < 1000) return 2;
  if (x < 1500) return 3;
  if (x < 2000) return 4;
  if (x < 2500) return 5;
  if (x < 3000) return 6;
  if (x < 3500) return 7;
  return 8;
}

double ClockFromTicks(std::uint64_t ticks) {
  return static_cast<double>(static_cast<std::uint32_t>(ticks)) * 0.000001;
}

double MeasureClockMHz() {
#ifdef PEL_HAVE_CPUID
  double mhz = 0;
  for (int pass = 0; pass < 2; ++pass) {
    unsigned a, b, c, d;
    __get_cpuid(0, &a, &b, &c, &d);
    const std::uint64_t start = __rdtsc();
    Sleep(1000);
    __get_cpuid(0, &a, &b, &c, &d);
    mhz = ClockFromTicks(__rdtsc() - start);
  }
  return mhz;
#else
  Sleep(2000);
  return 0;
#endif
}

int SystemClass() {
  return 2;
}

CGetCapSetNumberObj::CGetCapSetNumberObj() {
  table_.Add(
      {"GetCapSetNumber", disp::kFirst, DISPATCH_METHOD, [this](const pel::DispArgs&, VARIANT* r) {
         INT v = 0;
         const HRESULT result = GetCapSetNumber(&v);
         return disp::SetI4(result, v, r);
       }});
}

HRESULT CGetCapSetNumberObj::GetCapSetNumber(INT* pVal) {
  if (!pVal) return E_POINTER;
  const double clock = MeasureClockMHz();
  const CpuRecord cpu = DetectCpu();
  const bool multi = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
  const double x = CpuRating(clock, cpu, SystemClass(), multi);
  *pVal = CpuClassOf(x);
  PEL_TRACE(cpuclass, "clock %.0f MHz, vendor %u brand %u, rating %.0f: class %d", clock,
            cpu.vendor, cpu.brandIndex, x, *pVal);
  return S_OK;
}

}  // namespace pelsetup2
