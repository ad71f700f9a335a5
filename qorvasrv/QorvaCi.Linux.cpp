#include "qorvasrv/QorvaCi.Linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Clock.h"
#include "PathRoot.h"
#include "qorvasrv/DebugPrintImpl.h"

struct QORVACI_DEVICE {
  std::uint32_t signature = 0;
  std::uint64_t sendQueueCount = 0;
  std::uint64_t sendPacketSize = 0;
  std::uint64_t receiveQueueCount = 0;
  std::uint64_t receivePacketSize = 0;
  std::uint32_t priority = 0;
  int fd = -1;
  int channelNumber = -1;
  // A socket node is sent to with MSG_NOSIGNAL, so that a dead peer gives
  // EPIPE instead of killing the process.
  bool isSocket = false;
  // The receive time-out set on a socket node (real ms); -1 before the first.
  int socketTimeoutMs = -1;
};

namespace {

constexpr std::uint32_t kDeviceSignature = 0x216F7842;  // "Bxo!"
constexpr std::uint32_t kMinPacket = 8;
constexpr std::uint32_t kMaxPacket = 4096;

std::atomic<int> s_QorvaCiInitCount{0};
int s_DeviceCount = 0;
bool s_DriverPollSupportChecked = false;
bool s_DriverHasPoll = false;

std::string nodeName(int n) {
  char name[64];
  std::snprintf(name, sizeof(name), kQorvaCiDeviceNameTemplate, n);
  return vantis::rootedPath(name);
}

bool isValid(QORVACI_HANDLE handle) {
  return handle != nullptr && handle->signature == kDeviceSignature;
}

// Connects to a socket node. A node without a listener, or whose listener's
// queue is full, counts as busy (the device is held by someone else).
int connectNode(const std::string &path, int &error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    error = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int r;
  do {
    r = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error = (errno == ECONNREFUSED || errno == EAGAIN || errno == EINPROGRESS) ? EBUSY : errno;
    close(fd);
    return -1;
  }
  // Reads wait with the socket's receive time-out; sends stay non-blocking
  // (a full queue is busy).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int openNode(const std::string &path, bool &isSocket, int &error) {
  struct stat info {};
  isSocket = stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  if (isSocket) return connectNode(path, error);
  const int fd = open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
  if (fd < 0) error = errno;
  return fd;
}

void checkPollSupport(int fd) {
  if (s_DriverPollSupportChecked) return;
  s_DriverPollSupportChecked = true;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) {
    s_DriverHasPoll = true;
    QDEBUG(DEBUG_LEVEL_DETAIL, "QorvaCiCreate: Will use poll() system call\n");
  }
}

// A wait for the controller's reply: scaled, but long enough for a peer on a
// loaded machine.
int pollMilliseconds(std::uint32_t logicalMs) {
  const std::int64_t real = vantis::eventWaitMilliseconds(logicalMs);
  return real > INT_MAX ? INT_MAX : static_cast<int>(real);
}

// One read of one packet: status 0 and its length (0 at end of file), 21
// when nothing was there, 38 on any other failure.
std::size_t readOnce(int fd, void *buffer, std::uint32_t size, int *status) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    *status = CI_STATUS_SUCCESS;
    return static_cast<std::size_t>(n);
  }
  *status = (errno == EAGAIN || errno == EWOULDBLOCK) ? CI_STATUS_NO_DATA : CI_STATUS_IO_ERROR;
  return 0;
}

// One packet from a socket node, waiting up to `realMs`. A blocking
// receive with the socket's own time-out costs one system call where a poll
// and a read cost two; the time-out is set again only when it changes.
std::size_t receiveFromSocket(QORVACI_DEVICE &device, void *buffer, std::uint32_t size, int *status,
                              int realMs) {
  if (realMs > 0 && realMs != device.socketTimeoutMs) {
    const timeval limit{realMs / 1000, static_cast<suseconds_t>(realMs % 1000) * 1000};
    if (setsockopt(device.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
      *status = CI_STATUS_IO_ERROR;
      return 0;
    }
    device.socketTimeoutMs = realMs;
  }
  const int flags = realMs > 0 ? 0 : MSG_DONTWAIT;
  ssize_t n;
  do {
    n = recv(device.fd, buffer, size, flags);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    *status = CI_STATUS_SUCCESS;
    return static_cast<std::size_t>(n);
  }
  // The time-out ran out (or, without one, nothing was waiting).
  *status = (errno == EAGAIN || errno == EWOULDBLOCK) ? CI_STATUS_NO_DATA : CI_STATUS_IO_ERROR;
  return 0;
}

}  // namespace

int QorvaCiInitialize(void *) {
  if (s_QorvaCiInitCount.fetch_add(1) == 0) {
    int n = 0;
    struct stat info {};
    while (n < kQorvaCiMaxDevices && stat(nodeName(n).c_str(), &info) == 0) ++n;
    s_DeviceCount = n;
    if (n != 0) {
      QDEBUG(DEBUG_LEVEL_INFO, "QorvaCiInitialize: qorvabxo supports %d channels\n", n);
      timeval now{};
      gettimeofday(&now, nullptr);
      std::srand(static_cast<unsigned>(now.tv_usec));
    }
  }
  if (s_DeviceCount == 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiInitialize: No qorvabxo devices found\n");
    return CI_STATUS_NO_DEVICE;
  }
  return CI_STATUS_SUCCESS;
}

int QorvaCiTerminate() {
  const int previous = s_QorvaCiInitCount.fetch_sub(1);
  if (previous <= 0) {
    s_QorvaCiInitCount.fetch_add(1);
    QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiTerminate: Negative init count!\n");
    return CI_STATUS_SUCCESS;
  }
  if (previous == 1) {
    s_DeviceCount = 0;
    s_DriverPollSupportChecked = false;
    s_DriverHasPoll = false;
  }
  return CI_STATUS_SUCCESS;
}

int QorvaCiCreate(void *, QORVACI_HANDLE *handle, std::uint64_t sendQueueCount, std::uint64_t sendPacketSize,
                  std::uint64_t receiveQueueCount, std::uint64_t receivePacketSize, std::uint32_t priority) {
  if (handle == nullptr) return CI_STATUS_INVALID_HANDLE;
  *handle = nullptr;
  const int count = s_DeviceCount;
  if (count == 0) return CI_STATUS_NO_DEVICE;
  auto *device = new (std::nothrow) QORVACI_DEVICE;
  if (device == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiCreate: Out of memory\n");
    return CI_STATUS_OUT_OF_MEMORY;
  }
  device->sendQueueCount = sendQueueCount;
  device->sendPacketSize = sendPacketSize;
  device->receiveQueueCount = receiveQueueCount;
  device->receivePacketSize = receivePacketSize;
  device->priority = priority;

  // Start at a random node so that processes spread over the nodes.
  int n = static_cast<int>(static_cast<long long>(count) * std::rand() / (1LL << 31));
  for (int tries = 0; tries < count; ++tries, n = (n + 1) % count) {
    const std::string name = nodeName(n);
    int error = 0;
    const int fd = openNode(name, device->isSocket, error);
    if (fd >= 0) {
      device->fd = fd;
      device->channelNumber = n;
      break;
    }
    if (error == EACCES) {
      QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiCreate: Access denied to %s\n", name.c_str());
      delete device;
      return CI_STATUS_ACCESS_DENIED;
    }
    if (error != EBUSY) {
      QDEBUG(DEBUG_LEVEL_WARNING, "QorvaCiCreate: Error %d while trying to open %s\n", error, name.c_str());
    }
  }
  if (device->fd < 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiCreate: No channel available\n");
    delete device;
    return CI_STATUS_NO_CHANNEL_AVAILABLE;
  }
  if (!device->isSocket) checkPollSupport(device->fd);
  vantis::sleepMilliseconds(1);
  device->signature = kDeviceSignature;
  *handle = device;
  return CI_STATUS_SUCCESS;
}

int QorvaCiOpen(void *, QORVACI_HANDLE *handle) {
  if (handle != nullptr) *handle = nullptr;
  return CI_STATUS_NOT_IMPLEMENTED;
}

int QorvaCiClose(QORVACI_HANDLE handle) {
  if (!isValid(handle)) return CI_STATUS_INVALID_HANDLE;
  if (handle->fd > 2) {
    close(handle->fd);
    vantis::sleepMilliseconds(1);
  }
  handle->signature = 0;
  delete handle;
  return CI_STATUS_SUCCESS;
}

std::size_t QorvaCiSend(QORVACI_HANDLE handle, const void *packet, std::uint32_t length, int *status) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  if (!isValid(handle) || packet == nullptr) {
    *status = CI_STATUS_INVALID_HANDLE;
    return 0;
  }
  if (length < kMinPacket || length > kMaxPacket) {
    QDEBUG(DEBUG_LEVEL_ERROR, "QorvaCiSend: Invalid packet size\n");
    *status = CI_STATUS_INVALID_HANDLE;
    return 0;
  }
  ssize_t n;
  do {
    n = handle->isSocket ? send(handle->fd, packet, length, MSG_NOSIGNAL | MSG_DONTWAIT)
                         : write(handle->fd, packet, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // A socket whose queue is full stands for a busy device.
    const bool busy = errno == EBUSY || (handle->isSocket && (errno == EAGAIN || errno == EWOULDBLOCK));
    *status = busy ? CI_STATUS_DEVICE_BUSY : CI_STATUS_IO_ERROR;
    return 0;
  }
  // One write is one packet: a part of a packet is a broken device.
  *status = static_cast<std::uint32_t>(n) == length ? CI_STATUS_SUCCESS : CI_STATUS_IO_ERROR;
  return static_cast<std::size_t>(n);
}

std::size_t QorvaCiRecv(QORVACI_HANDLE handle, void *buffer, std::uint32_t bufferSize, int *status,
                        std::uint32_t timeoutMs) {
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  if (!isValid(handle) || buffer == nullptr) {
    *status = CI_STATUS_INVALID_HANDLE;
    return 0;
  }
  if (handle->isSocket)
    return receiveFromSocket(*handle, buffer, bufferSize, status, pollMilliseconds(timeoutMs));
  if (s_DriverHasPoll) {
    pollfd p{handle->fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, pollMilliseconds(timeoutMs));
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      *status = CI_STATUS_NO_DATA;
      return 0;
    }
    if (r < 0) {
      *status = CI_STATUS_IO_ERROR;
      return 0;
    }
    return readOnce(handle->fd, buffer, bufferSize, status);
  }
  const std::uint32_t reads = timeoutMs / 2000 + 1;
  for (std::uint32_t i = 0; i < reads; ++i) {
    const std::size_t n = readOnce(handle->fd, buffer, bufferSize, status);
    if (*status != CI_STATUS_NO_DATA) return n;
  }
  return 0;
}

int QorvaCiGetChannelNumber(QORVACI_HANDLE handle, int *status) {
  if (!isValid(handle)) {
    if (status != nullptr) *status = CI_STATUS_INVALID_HANDLE;
    return -1;
  }
  if (status != nullptr) *status = CI_STATUS_SUCCESS;
  return handle->channelNumber;
}
