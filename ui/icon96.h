#pragma once

#include "ui/icon.h"

// The former name of the high-density icon, kept only until its last user
// says Icon(Icon::Size::k96); new code uses Icon.
class Icon96 : public Icon {
 public:
  Icon96() : Icon(Size::k96) {}
};
