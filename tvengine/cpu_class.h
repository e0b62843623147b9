// The capture-parameter class of the machine (1..8): a measured processor clock weighed
// by the processor line, the system and the number of processors. A higher class stands
// for a faster machine; the configuration program picks the capture settings with the
// same "cpu_no".
#pragma once

#include "interface/pelsetup2_lib.h"
#include "tvengine/automation_object.h"

#include <cstdint>

namespace pelsetup2 {

struct CpuRecord {
  std::uint32_t stepping = 0, model = 0, family = 0, type = 0;
  std::uint32_t brandIndex = 1;  // Intel only
  std::uint32_t celeron = 1;     // Intel only: leaf-1 EAX is 0x6B1
  std::uint32_t vendor = 1;      // 1 GenuineIntel, 2 AuthenticAMD
};

// The record from CPUID (defaults when there is none or the vendor is another).
CpuRecord DetectCpu();
// Fills the record from a vendor string and the leaf-1 EAX and EBX values.
CpuRecord CpuRecordOf(const char (&vendor)[13], std::uint32_t eax, std::uint32_t ebx);
double ProcessorLineFactor(const CpuRecord& cpu);
// 0.85 for system class 1, 1.0 for class 2.
double SystemFactor(int systemClass);
double CpuRating(double clockMHz, const CpuRecord& cpu, int systemClass, bool multiprocessor);
int CpuClassOf(double x);
// MHz from a tick difference of one second, taken modulo 2^32.
double ClockFromTicks(std::uint64_t ticks);
// Two one-second passes of the time-stamp counter; the second counts.
double MeasureClockMHz();
// The system class: 2 for the system generation the capture settings were measured on,
// 1 otherwise. This platform rates as class 2.
int SystemClass();

class CGetCapSetNumberObj final : public CAutomationObject<CGetCapSetNumberObj, IGetCapSetNumber> {
 public:
  CGetCapSetNumberObj();
  HRESULT GetCapSetNumber(INT* pVal) override;
};

}  // namespace pelsetup2
