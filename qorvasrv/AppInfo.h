#pragma once
// Where the program runs from, as this platform reports it.

#include "qorvasrv/uSTL.h"

namespace qorvasrv {
namespace System {

// Always the empty text on this platform.
ustl::string GetApplicationPath();
// Always "." on this platform.
ustl::string GetApplicationDirectory();

}  // namespace System
}  // namespace qorvasrv
