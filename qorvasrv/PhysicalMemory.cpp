#include "qorvasrv/PhysicalMemory.h"

namespace qorvasrv {
namespace System {

bool ReadPhysicalMemory(std::uint64_t, void *, std::size_t) { return false; }

}  // namespace System
}  // namespace qorvasrv
