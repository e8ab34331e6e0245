#include "static_constructors.h"

// The compiler lists each object file's constructors in a .ctors section; lld in its MinGW mode
// gathers them between __CTOR_LIST__ (whose first entry is -1) and a null entry. The list is
// run from its end, as the MinGW runtime does, so that constructors run in link order.
extern "C" void (*__CTOR_LIST__[])();

extern "C" {

void varnelith_run_static_constructors() {
    int count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    for (int k = count; k >= 1; --k) __CTOR_LIST__[k]();
}

}  // extern "C"
