// The program's entry on systems without WinMain.
#include "app/main_dialog.h"

int main() {
  char command_line[] = "";
  return WinMain(ProgramInstance(), nullptr, command_line, SW_SHOWDEFAULT);
}
