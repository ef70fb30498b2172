/*
 * Hands the arguments after the program name to helper_main and returns its exit code.
 */
#include <string>
#include <vector>

#include "helper_main.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return tallowbee::scan_helper::helper_main(arguments);
}
