#pragma once
// Host queries answered from the process-wide SMBIOS table.

namespace qorvasrv {
namespace System {

// False when no table or no TPM status record can be found, so a server
// without the record counts as one without an enabled TPM.
bool IsTPMEnabled();
bool IsTPMInstalled();

}  // namespace System
}  // namespace qorvasrv
