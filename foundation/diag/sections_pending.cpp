#include "foundation/diag/report.h"
#include "foundation/log/log.h"
namespace Utlo::Diag {
void WriteDirectXInfo(ReportStatus&) {
  Log::WriteText("\r\n//////// Start of DirectX Info ////////\r\n");
  Log::WriteText("//////// End of DirectX Info ////////\r\n");
}
}  // namespace Utlo::Diag
