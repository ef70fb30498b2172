// tallowbee-inspection-worker: one request on standard input, one result line on standard
// output, exit status 0. Arguments are not read.
#include "run_inspection.h"

int main() {
  tallowbee::inspection_worker::run_inspection();
  return 0;
}
