// The static constructors of the module being started, which the entry points run before the
// program's main or the DLL's DllMain.
#ifndef VARNELITH_STATIC_CONSTRUCTORS_H
#define VARNELITH_STATIC_CONSTRUCTORS_H

extern "C" void varnelith_run_static_constructors();

#endif
