#pragma once

// stb_truetype for the font code, with every function static: each file that
// calls it compiles the functions it uses by defining
// STB_TRUETYPE_IMPLEMENTATION and including <stb_truetype.h> once more after
// this header. The system's libstb carries its own copy, built together with
// stb_rect_pack, whose packer places glyphs differently and would change the
// atlas size; this copy uses stb_truetype's own row packer.
#define STBTT_STATIC
#include <stb_truetype.h>
