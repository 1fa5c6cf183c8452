// stb_image_write, which the tests use to save frames read back from SDL as
// PNG files, compiled once for every test program.

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
