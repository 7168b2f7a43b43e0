// Program entry of brindlemoor.
//
// The start-up, the command line and the loop of iterations are not built
// yet: the program only says so and exits with status 1.
#include <cstdio>

int main(int, char **) {
  std::fprintf(stderr, "brindlemoor: simulation is not available yet in this build\n");
  return 1;
}
