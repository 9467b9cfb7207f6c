#include "app/main_dialog.h"
#include "app/resource.h"
#include "convert/job.h"

void RunConversion(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_SOURCE_LIST);
  HWND folder_label = GetDlgItem(dialog, IDC_FOLDER_PATH);
  HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
  char folder[kPathBufferSize] = {};
  GetWindowTextA(folder_label, folder, kPathBufferSize);
  const int crop = IsDlgButtonChecked(dialog, IDC_CROP) == BST_CHECKED ? 1 : 0;

  SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, SourceCount));
  SendMessageA(progress, PBM_SETSTEP, 1, 0);
  for (int index = 0; index < SourceCount; ++index) {
    char source[kPathBufferSize] = {};
    GetSourcePath(list, index, source);
    // A source that cannot be converted is skipped silently; the bar still steps.
    ConvertOutcome outcome;
    ConvertSource(source, folder, crop, WorkingPalette, &outcome);
    SendMessageA(progress, PBM_STEPIT, 0, 0);
  }
  SendMessageA(progress, PBM_SETPOS, 0, 0);
}
