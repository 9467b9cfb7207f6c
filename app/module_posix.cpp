/*
 * Registers the dialog table on the first call; later calls return the same handle.
 */
#include "app/dialog_template.h"
#include "app/main_dialog.h"

HINSTANCE ProgramInstance() {
  static const DialogTemplate* const dialogs[] = {&kMainDialogTemplate};
  static const HINSTANCE module = RegisterDialogModule(dialogs, 1);
  return module;
}
