#pragma once
// The test control protocol: one request line in, one reply line out, over a
// Unix stream socket. Words are separated by blanks; a word that holds a
// blank, '%' or a byte outside printable ASCII is percent-encoded, and bytes
// travel as hex. Replies begin with "ok" or "error".
//
//   ping
//   blob-put NS KEY [HEX]      blob-get NS KEY      blob-info NS KEY
//   blob-list NS               blob-delete NS KEY
//   repo-put NAME [HEX]        repo-delete NAME   (HEX left out: no bytes)
//   fault KIND [count=N] [service=N] [command=N] [sub=N] [node=N] [param=N]
//   faults                     faults-clear
//   journal-clear              events-clear

#include <string>
#include <vector>

#include "Controller.h"

namespace bxosim {

std::string percentEncode(const std::string &text);
// Empty optional when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(const std::string &text);

class Control {
 public:
  explicit Control(Controller &controller) : m_controller(controller) {}
  std::string execute(const std::string &line);

 private:
  std::string blobCommand(const std::string &verb, const std::vector<std::string> &words);
  std::string repositoryCommand(const std::string &verb, const std::vector<std::string> &words);
  Controller &m_controller;
};

}  // namespace bxosim
