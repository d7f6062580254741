// tabulor on Windows: the command line as the system holds it, in UTF-16
// (wmain, linked with -municode), so that no name passes through the ANSI
// code page, whose best-fit conversion can turn it into the name of another
// file. Inside the tool names are UTF-8, as on a Linux system with a UTF-8
// locale.

#include <string>
#include <vector>

#include "front_end/run.h"
#include "platform/system.h"
#include "platform/unicode.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  std::vector<const char*> pointers;
  try {
    for (int i = 0; i < argc; ++i)
      arguments.push_back(tabulor::utf8_from_utf16(argv[i]));
  } catch (...) {
    return 1;
  }
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  pointers.push_back(nullptr);
  return tabulor::run_process(argc, pointers.data(), tabulor::real_system());
}
