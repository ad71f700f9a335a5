// vantis-test-reaper PROGRAM [ARG...]: runs a test program (an end-to-end
// scenario) in a session of its own and ends whatever it left running,
// grandchildren that made a process group of their own included. Its exit
// status is the program's.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "TestSupport.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantis-test-reaper PROGRAM [ARG...]\n");
    return 2;
  }
  const int supervised = vantis::test::superviseInOwnSession();
  if (supervised >= 0) return supervised;
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "vantis-test-reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
