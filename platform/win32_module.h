// What a module handle holds on this layer: the program's dialog templates,
// found by id as DialogBoxParamA finds a resource.
#pragma once

#include "app/dialog_template.h"

struct HINSTANCE__ {
  const DialogTemplate* const* dialogs;
  int dialogCount;
};
