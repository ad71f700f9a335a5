/*
 * Answers with fixed texts; nothing is asked of the system.
 */
#include "qorvasrv/AppInfo.h"

namespace qorvasrv {
namespace System {

ustl::string GetApplicationPath() { return ustl::string(); }
ustl::string GetApplicationDirectory() { return ustl::string("."); }

}  // namespace System
}  // namespace qorvasrv
