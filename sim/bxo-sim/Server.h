#pragma once
// The sockets of the simulated controller: one SOCK_SEQPACKET listening
// socket per channel device node, the control socket, and one thread per
// accepted connection, so that a slow or delayed channel never holds up the
// others.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Control.h"
#include "Controller.h"

namespace bxosim {

class Server {
 public:
  Server(Controller &controller, Control &control);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Creates every node and the control socket, listening; false with a
  // message on failure.
  bool start(std::string &error);
  // Serves until a byte arrives on `stopFd` (the signal pipe), then closes
  // every connection and removes the sockets it created.
  void run(int stopFd);

 private:
  struct Listener {
    int fd = -1;
    int node = -1;  // -1: the control socket
    std::string path;
  };
  struct Worker {
    int fd = -1;
    int node = -1;
    int id = 0;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  bool bindListener(Listener &listener, int type, std::string &error);
  void accept(Listener &listener);
  void servePackets(Worker &worker);
  void serveControl(Worker &worker);
  // Waits for a logical delay; false when the server is stopping.
  bool waitDelay(std::int64_t logicalMs);
  void reapWorkers(bool all);
  void removeSockets();

  Controller &m_controller;
  Control &m_control;
  std::vector<Listener> m_listeners;
  std::list<std::unique_ptr<Worker>> m_workers;
  int m_nextConnectionId = 1;
  std::atomic<bool> m_stopping{false};
  std::mutex m_stopMutex;
  std::condition_variable m_stopSignal;
};

}  // namespace bxosim
