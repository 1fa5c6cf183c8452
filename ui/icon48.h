#pragma once

#include "ui/icon.h"

// The former name of the normal-density icon, kept only until its last user
// says Icon(Icon::Size::k48); new code uses Icon.
class Icon48 : public Icon {
 public:
  Icon48() : Icon(Size::k48) {}
};
