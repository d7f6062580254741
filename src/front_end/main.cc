// tabulor: converts the code page table N.cp in the current directory into
// the character mapping file zel-N_p100-2006.ucm.

#include "front_end/run.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  tabulor::system_calls& system = tabulor::real_system();
  system.prepare_process();
  try {
    return tabulor::run_command_line(argc, argv, system);
  } catch (...) {
    // The run catches what escapes it; this is for the little around it,
    // such as deriving the names, which has no file to remove.
    return 1;
  }
}
