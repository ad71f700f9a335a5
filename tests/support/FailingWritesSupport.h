#pragma once
// Every file write of this process fails as on a full disk ("File too
// large") while an object of this class lives: the file size limit is 0 and
// SIGXFSZ is ignored. It works for root, unlike a read-only folder, and
// needs no mount; processes started before it (bxo-sim) are not touched.

#include <signal.h>
#include <sys/resource.h>

namespace vantis::test {

class FailingWrites {
 public:
  FailingWrites() {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = m_saved;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrites() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_handler);
  }
  FailingWrites(const FailingWrites &) = delete;
  FailingWrites &operator=(const FailingWrites &) = delete;

 private:
  struct rlimit m_saved {};
  sighandler_t m_handler = SIG_DFL;
};

}  // namespace vantis::test
