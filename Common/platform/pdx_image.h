// The module's own loaded image, one file per platform beside this header (pdx_image_posix.cpp,
// pdx_image_win32.cpp).
#pragma once

#include <stddef.h>

// How many bytes from address on lie in the readable parts of the loaded image of the module
// that holds this code (its code, constants and static data, which stay readable as long as the
// module is loaded); 0 for an address outside them, or where the platform does not tell.
size_t PdxOwnImageBytesFrom(const void *address);
