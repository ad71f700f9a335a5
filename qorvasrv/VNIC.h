#pragma once
// The controller's virtual network interface as the host sees it: found in
// the server's SMBIOS table by the management-controller host-interface
// record (type 42, a USB network interface announcing Redfish over IPv4),
// with the controller's service address, port and host name, and a check
// that the service answers a TCP connection. What is found is kept for the
// life of the process.

#include <cstdint>

#include "qorvasrv/uSTL.h"

namespace Bxo {

class VNIC {
 public:
  // True when a usable host-interface record is known or found now.
  static bool Exists();
  // The cached answer unless `checkAgain`; false without a NIC; otherwise
  // whether the service address takes a TCP connection within 10 seconds.
  static bool ReadyToUse(bool checkAgain);
  // -33 without a NIC; 0 when it is ready; -4 when it is not.
  static int ConfigureOSNetworkStack();
  // The record's service port; 443 without a NIC.
  static int GetServicePort();
  // The service address and the host-side address as text; empty without a NIC.
  static ustl::string GetIPAddress();
  static ustl::string GetHostAddress();
  // The service host name; empty without a NIC.
  static ustl::string GetFQDN();
  // Always empty.
  static ustl::string GetDeviceID();
  static ustl::string GetSubnet();

  // Forgets what was found, so that a test can hand in another table.
  static void ForgetForTesting();
};

}  // namespace Bxo
