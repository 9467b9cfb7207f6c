#include "app/main_dialog.h"
#include "app/resource.h"
#include "convert/file_access.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The PNG lines go to standard output: never into an output file.
  OpenClosedStandardStreams();
  InitCommonControls();
  DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainDialogProc, 0);
  return 0;
}
