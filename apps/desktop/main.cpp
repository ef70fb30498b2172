// The main program: everything is in run().
#include "tallowbee/shell/assets.h"
#include "tallowbee/shell/run.h"

int main(int argc, char** argv) {
  tallowbee::shell::run(argc, argv, {&tallowbee::shell::page_assets()});
}
