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
//   fault KIND [count=N] [after=K] [service=N] [command=N] [sub=N] [node=N] [param=N] [key=K]
//   faults                     faults-clear
//   journal-clear              events-clear

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Controller.h"

namespace bxosim {

std::string percentEncode(const std::string &text);
// Empty optional when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(const std::string &text);

class Control {
 public:
  // Answers the words after the verb with a whole reply line.
  using Verb = std::function<std::string(const std::vector<std::string> &words)>;

  explicit Control(Controller &controller) : m_controller(controller) {}
  std::string execute(const std::string &line);
  // Adds a request (later layers add theirs, for example for REST resources);
  // an added verb is looked up before the built-in ones.
  void addVerb(const std::string &verb, Verb handler) { m_verbs[verb] = std::move(handler); }

 private:
  std::string blobCommand(const std::string &verb, const std::vector<std::string> &words);
  std::string repositoryCommand(const std::string &verb, const std::vector<std::string> &words);
  Controller &m_controller;
  std::map<std::string, Verb> m_verbs;
};

}  // namespace bxosim
