// The one place where the stb single-file libraries that the product uses are
// compiled: stb_truetype (the font) and stb_image (the PNG images). Every
// other file includes their headers for the declarations only, so no
// prebuilt stb library is needed on any system.
//
// stb_truetype packs glyphs with its own row packer here, because
// stb_rect_pack is not included before it; the atlas sizes the font code
// expects depend on that packer.

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
