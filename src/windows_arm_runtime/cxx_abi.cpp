// The C++ ABI functions that compiled code calls without naming them.
#include <cstdlib>

// A pure virtual function called during construction or destruction: a bug, ended at once.
extern "C" void __cxa_pure_virtual() { std::abort(); }
