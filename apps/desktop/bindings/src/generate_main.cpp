// tallowbee-bindings: writes the page's typed bindings, generated from the command table, to
// the file named on the command line.
#include <cstdio>
#include <fstream>
#include <string>

#include "tallowbee/bindings/typescript.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tallowbee-bindings <output file>\n");
    return 1;
  }
  const std::string text = tallowbee::bindings::generate_bindings();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tallowbee-bindings: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
