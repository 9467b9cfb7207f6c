// The main dialog's template as data, in the window layer's resource format:
// what the layer builds the dialog from on Linux, and what the Windows
// resource script is generated from.
#pragma once

#include "platform/dialog_resource.h"

extern const DialogTemplate kMainDialogTemplate;
