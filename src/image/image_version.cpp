// The library's version, from the same macros its header gives its users.
#include "varnelith/image.h"

extern "C" long varnelith_image_version(void) { return VARNELITH_IMAGE_VERSION; }

extern "C" const char* varnelith_image_version_text(void) { return VARNELITH_IMAGE_VERSION_TEXT; }
