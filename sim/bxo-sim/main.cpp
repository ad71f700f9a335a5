// bxo-sim: the simulated Bxo controller. It serves the controller's channel
// packets on Unix SOCK_SEQPACKET sockets at the channel device node paths
// under a path root, keeps its state in a folder, and takes test
// instructions through a control socket. See README.md beside this file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BlobStore.h"
#include "Control.h"
#include "Controller.h"
#include "ManagerService.h"
#include "ProviderService.h"
#include "RestService.h"
#include "Security.h"
#include "Server.h"
#include "SimConfig.h"
#include "TlsListener.h"
#include "UpdateService.h"

namespace {

int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  const char byte = 's';
  // Nothing else is safe in a signal handler; the main loop polls the pipe.
  [[maybe_unused]] const ssize_t ignored = ::write(g_stopPipe[1], &byte, 1);
}

bool installSignals() {
  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGTERM, &stop, nullptr) == 0 && sigaction(SIGINT, &stop, nullptr) == 0 &&
         sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string error;
  bool wantsHelp = false;
  const auto config = bxosim::parseArguments(argc, argv, error, wantsHelp);
  if (wantsHelp) {
    std::cout << bxosim::usageText();
    return 0;
  }
  if (!config) {
    std::cerr << "bxo-sim: " << error << "\n" << bxosim::usageText();
    return 2;
  }
  if (!installSignals()) {
    std::cerr << "bxo-sim: cannot install the signal handlers" << std::endl;
    return 1;
  }
  bxosim::Controller controller(*config);
  if (!controller.open(error)) {
    std::cerr << "bxo-sim: " << error << std::endl;
    return 1;
  }
  bxosim::SecurityService security(controller.config());
  if (!security.open(error)) {
    std::cerr << "bxo-sim: " << error << std::endl;
    return 1;
  }
  security.install(controller);
  // A marker left by an earlier run must not announce this one too early.
  ::unlink(config->readyPath().c_str());
  bxosim::Control control(controller);
  bxosim::RestService rest(controller);
  if (!rest.open(error)) {
    std::cerr << "bxo-sim: " << error << std::endl;
    return 1;
  }
  rest.install(control);
  // Resource areas with behaviour of their own, ahead of the plain store.
  bxosim::ManagerService managers(controller.config(), rest);
  managers.install(control);
  bxosim::UpdateService updates(rest, controller.repository());
  updates.install(control);
  bxosim::ProviderService providers(rest);
  providers.install(control);
  // Tests of the host's network transport reach the same service over TLS (tls-listen).
  bxosim::TlsListener tls(rest);
  tls.install(control);
  // The host may use its channel session token as its REST token.
  rest.setChannelTokenCheck([](const bxosim::ChannelContext &context, const std::string &token) {
    const auto *channel = dynamic_cast<const bxosim::SecureChannel *>(context.security);
    return channel != nullptr && channel->hasSession() && token.size() == bxosim::kTokenSize &&
           token.compare(0, token.size(), reinterpret_cast<const char *>(channel->requestToken()), token.size()) == 0;
  });
  bxosim::Server server(controller, control);
  if (!server.start(error)) {
    std::cerr << "bxo-sim: " << error << std::endl;
    return 1;
  }
  if (!bxosim::writeFileAtomically(config->readyPath(), std::to_string(::getpid()) + "\n")) {
    std::cerr << "bxo-sim: cannot write the ready marker " << config->readyPath() << std::endl;
    return 1;
  }
  std::cout << "bxo-sim ready: " << config->nodeCount << " nodes at " << config->nodePath(0)
            << " ..., control " << config->controlSocketPath() << std::endl;
  server.run(g_stopPipe[0]);
  ::unlink(config->readyPath().c_str());
  std::cout << "bxo-sim stopped" << std::endl;
  return 0;
}
