// kiv: the command-line host of the kiv131 library.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: kiv convert MASKS OUTPUT [options]\n");
    return argc < 2 ? 1 : 0;
  }
  std::fprintf(stderr, "kiv: unknown command '%s'\n", argv[1]);
  return 1;
}
