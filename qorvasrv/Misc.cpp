/*
 * Forwards the TPM questions to the shared SMBios object, keeping no state here.
 */
#include "qorvasrv/Misc.h"

#include "qorvasrv/SMBIOS.h"

namespace qorvasrv {
namespace System {

bool IsTPMEnabled() { return SMBios.IsTPMEnabled(); }
bool IsTPMInstalled() { return SMBios.IsTPMInstalled(); }

}  // namespace System
}  // namespace qorvasrv
