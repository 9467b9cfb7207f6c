#include <cstdio>
#include <cstring>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "convert/job.h"

namespace {

// DragQueryFileA's index that asks for the number of names.
constexpr UINT kDropCount = 0xFFFFFFFF;

// Lists the index-th dropped name when it fits, is new and passes the probe.
void TakeDroppedName(HWND list, HDROP drop, UINT index) {
  if (DragQueryFileA(drop, index, nullptr, 0) > kMaxPathBytes) return;
  char path[kPathBufferSize] = {};
  DragQueryFileA(drop, index, path, kPathBufferSize);
  if (IsNewSource(list, path) != kNewSource) return;
  // A folder is left out unopened: fopen would open one on Linux.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;

  // Regular files only, opened without blocking: a dropped FIFO or device is
  // left out at once. Only its header is read.
  SourceReader source;
  int system_error = 0;
  if (OpenSource(path, &source, &system_error, 0) != kConverted) return;
  SourceProbe probe;
  if (ProbeSource(source, &probe) != kSourceNone) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = SourceCount;
    item.iSubItem = 0;
    item.pszText = path;
    if (SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)) != -1) {
      ++SourceCount;
    }
  }
}

}  // namespace

void AddDroppedFiles(HWND dialog, HDROP drop) {
  const UINT count = DragQueryFileA(drop, kDropCount, nullptr, 0);
  HWND list = GetDlgItem(dialog, IDC_SOURCE_LIST);
  HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
  SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, count));
  SendMessageA(progress, PBM_SETSTEP, 1, 0);
  for (UINT index = 0; index < count; ++index) {
    TakeDroppedName(list, drop, index);
    SendMessageA(progress, PBM_STEPIT, 0, 0);
  }
  SendMessageA(progress, PBM_SETPOS, 0, 0);
  DragFinish(drop);
  UpdateButtons(dialog);
}

void GetSourcePath(HWND list, int index, char* path) {
  path[0] = '\0';
  LVITEMA item = {};
  item.iSubItem = 0;
  item.pszText = path;
  item.cchTextMax = kPathBufferSize;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

int IsNewSource(HWND list, const char* path) {
  for (int index = 0; index < SourceCount; ++index) {
    char text[kPathBufferSize] = {};
    GetSourcePath(list, index, text);
    if (std::strcmp(text, path) == 0) return kListedSource;
  }
  return kNewSource;
}

void DeleteSelectedSources(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_SOURCE_LIST);
  for (;;) {
    const LRESULT item =
        SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0));
    if (item == -1) break;
    // A list that refuses the deletion would otherwise keep answering the same item.
    if (SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(item), 0) == 0) break;
    --SourceCount;
  }
  UpdateButtons(dialog);
}
