#pragma once
// Physical-memory access of the host queries. This platform gives programs no
// access to physical memory, so every read fails and nothing is read.

#include <cstddef>
#include <cstdint>

namespace qorvasrv {
namespace System {

bool ReadPhysicalMemory(std::uint64_t address, void *buffer, std::size_t length);

}  // namespace System
}  // namespace qorvasrv
