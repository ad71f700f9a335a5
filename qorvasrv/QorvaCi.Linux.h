#pragma once
// Device layer of the controller channel: opens one of the controller's
// channel device nodes exclusively and moves whole packets through it (one
// write is one packet, one read is one reply).
//
// A node that is a Unix SOCK_SEQPACKET socket (the simulated controller) is
// connected instead of opened; everything above this layer is unchanged.

#include <cstddef>
#include <cstdint>

// Device-layer status numbers (CiStatus); PaskAPI maps them to errno values.
enum CiStatus : int {
  CI_STATUS_SUCCESS = 0,
  CI_STATUS_NO_DEVICE = 1,
  CI_STATUS_OUT_OF_MEMORY = 3,
  CI_STATUS_NO_CHANNEL_AVAILABLE = 12,
  CI_STATUS_DEVICE_BUSY = 20,
  CI_STATUS_NO_DATA = 21,
  CI_STATUS_ACCESS_DENIED = 24,
  CI_STATUS_NOT_IMPLEMENTED = 31,
  CI_STATUS_IO_ERROR = 38,
  CI_STATUS_INVALID_HANDLE = 39,
};

// The node name template; the path root is put in front of it.
constexpr const char *kQorvaCiDeviceNameTemplate = "/vmfs/devices/char/vmkdriver/qorvabxo-d0ccb%d";
constexpr int kQorvaCiMaxDevices = 24;

struct QORVACI_DEVICE;
using QORVACI_HANDLE = QORVACI_DEVICE *;

// Reference-counted; the first call probes the nodes and seeds rand().
// 0 when at least one node exists, else 1.
int QorvaCiInitialize(void *context);
// The last call forgets the nodes and the poll support.
int QorvaCiTerminate();
// Opens a free node; 0 with the handle, or 1, 3, 12, 24.
int QorvaCiCreate(void *context, QORVACI_HANDLE *handle, std::uint64_t sendQueueCount,
                  std::uint64_t sendPacketSize, std::uint64_t receiveQueueCount,
                  std::uint64_t receivePacketSize, std::uint32_t priority);
// Not implemented: null handle, 31.
int QorvaCiOpen(void *context, QORVACI_HANDLE *handle);
int QorvaCiClose(QORVACI_HANDLE handle);
// One packet of 8 to 4096 bytes; the bytes written. Status 20 while the
// device is busy, 38 on any other failure (a short write included), 39 for
// a bad handle or size.
std::size_t QorvaCiSend(QORVACI_HANDLE handle, const void *packet, std::uint32_t length, int *status);
// One packet, waiting up to timeoutMs (logical ms, scaled by the clock);
// the bytes read. Status 0, 21 (nothing came), 38 or 39.
std::size_t QorvaCiRecv(QORVACI_HANDLE handle, void *buffer, std::uint32_t bufferSize, int *status,
                        std::uint32_t timeoutMs = 0);
// The node number; -1 and status 39 for an invalid handle.
int QorvaCiGetChannelNumber(QORVACI_HANDLE handle, int *status = nullptr);
