// The capture-parameter class: the processor-line factors, the rating and the class
// bounds; the object measures (about two seconds) and answers a class within 1..8.
#include "tvengine/cpu_class.h"
#include "tvengine/tests/tvengine_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace pelsetup2;

CpuRecord Intel(std::uint32_t brand, std::uint32_t eax = 0x6F6) {
  const char vendor[13] = "GenuineIntel";
  return CpuRecordOf(vendor, eax, brand);
}

TEST(CpuClass, RatingOfTheMachine) {
  struct Case {
    double clock;
    CpuRecord cpu;
    int system;
    bool multi;
    double x;
    int cls;
  } cases[] = {
      {2400, Intel(9), 2, false, 2400, 5},
      {2400, Intel(9), 2, true, 2880, 6},
      {2400, Intel(9), 1, false, 2040, 5},
      {1000, Intel(3, 0x6B1), 2, false, 850, 2},  // Celeron signature
      {1000, Intel(3, 0x6B2), 2, false, 900, 2},
      {1000, Intel(0), 2, false, 800, 2},
      {5000, Intel(8), 2, true, 6000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock << " MHz brand " << c.cpu.brandIndex);
    const double x = CpuRating(c.clock, c.cpu, c.system, c.multi);
    EXPECT_NEAR(x, c.x, 1e-6);
    EXPECT_EQ(CpuClassOf(x), c.cls);
  }
}

TEST(CpuClass, LineFactors) {
  const char amd[13] = "AuthenticAMD", other[13] = "CyrixInstead";
  struct Case {
    CpuRecord cpu;
    double factor;
  } cases[] = {
      {Intel(2), 0.9},
      {Intel(4), 0.9},
      {Intel(8), 1.0},
      {Intel(11), 1.0},
      {Intel(1), 0.8},
      {Intel(5), 0.8},
      {Intel(12), 0.8},
      {CpuRecordOf(amd, 0x0F48, 0), 0.85},   // model 4
      {CpuRecordOf(amd, 0x0F38, 0), 0.8},    // model 3
      {CpuRecordOf(other, 0x0F48, 9), 0.8},  // rated as vendor 1, brand 1
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ProcessorLineFactor(c.cpu), c.factor)
        << c.cpu.vendor << "/" << c.cpu.brandIndex;
  const CpuRecord o = CpuRecordOf(other, 0x0F48, 9);
  EXPECT_EQ(o.vendor, 1u);
  EXPECT_EQ(o.brandIndex, 1u);
  const CpuRecord a = CpuRecordOf(amd, 0x0F48, 9);
  EXPECT_EQ(a.vendor, 2u);
  EXPECT_EQ(a.model, 4u);
  EXPECT_EQ(a.family, 15u);
  EXPECT_EQ(Intel(3, 0x6B1).celeron, 1u);
  EXPECT_EQ(Intel(3, 0x6B2).celeron, 0u);
}

TEST(CpuClass, ClassBounds) {
  const std::pair<double, int> cases[] = {{0, 1},
                                          {499.99, 1},
                                          {500, 2},
                                          {999.99, 2},
                                          {1000, 3},
                                          {1500, 4},
                                          {2000, 5},
                                          {2500, 6},
                                          {3000, 7},
                                          {3500, 8},
                                          {9999.9, 8},
                                          {10000, 1},
                                          {-5, 1},
                                          {std::numeric_limits<double>::quiet_NaN(), 1},
                                          {std::numeric_limits<double>::infinity(), 1}};
  for (const auto& [x, cls] : cases) EXPECT_EQ(CpuClassOf(x), cls) << x;
}

TEST(CpuClass, TicksAreTakenModulo2To32) {
  EXPECT_DOUBLE_EQ(ClockFromTicks(2400000000ULL), 2400.0);
  EXPECT_DOUBLE_EQ(ClockFromTicks(5000000000ULL), (5000000000ULL - 4294967296ULL) * 0.000001);
}

class CpuObject : public tvtest::ModuleTest {};

TEST_F(CpuObject, MeasuresThroughTheFactory) {
  CComPtr<IGetCapSetNumber> cpu;
  ASSERT_EQ(Factory()->CreateGetCapSetNumber(&cpu), S_OK);
  EXPECT_EQ(cpu->GetCapSetNumber(nullptr), E_POINTER);
  INT cls = 0;
  ASSERT_EQ(cpu->GetCapSetNumber(&cls), S_OK);
  EXPECT_GE(cls, 1);
  EXPECT_LE(cls, 8);
}

}  // namespace
