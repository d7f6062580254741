// tabulor: converts the code page table N.cp in the current directory into
// the character mapping file zel-N_p100-2006.ucm. On Windows the entry is
// main_windows.cc.

#include "front_end/run.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  return tabulor::run_process(argc, argv, tabulor::real_system());
}
