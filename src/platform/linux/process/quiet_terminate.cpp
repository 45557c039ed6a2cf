// Linked into the program and into each module where they carry their own
// copy of the C++ runtime: what std::terminate does, in place of the C++
// runtime's default. That one writes the uncaught exception's type to
// standard error, which this program never writes to, and brings the C++ name
// demangler along to spell it: about 40 kB of code in every copy of the
// runtime, paged in with the code around it whether it ever runs or not.
// The end is the same: the process aborts.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
