// Entry point of the update agent. Start-up and the run modes are built on
// the core services; until the application object exists this prints what
// the program is and exits with the failure status.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "vantis: the application object is not built yet\n");
  return 1;
}
