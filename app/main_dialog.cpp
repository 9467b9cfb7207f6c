#include "app/main_dialog.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/path_label.h"
#include "app/resource.h"
#include "convert/file_access.h"
#include "convert/job.h"
#include "convert/palette.h"
#include "convert/palette_file.h"
#include "formats/stream.h"

std::int32_t SourceCount = 0;
std::int32_t PaletteReady = 0;
std::int32_t FolderReady = 0;
Palette WorkingPalette = {};

namespace {

// The list's one column, 500 pixels wide.
constexpr int kListColumnWidth = 500;

BOOL OnInitDialog(HWND dialog) {
  char heading[] = "ImageList";
  LVCOLUMNA column = {};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.cx = kListColumnWidth;
  column.pszText = heading;
  SendMessageA(GetDlgItem(dialog, IDC_SOURCE_LIST), LVM_INSERTCOLUMNA, 0,
               reinterpret_cast<LPARAM>(&column));
  ShortenPathLabels(dialog);
  UpdateButtons(dialog);
  return FALSE;
}

BOOL OnClose(HWND dialog) {
  if (MessageBoxA(dialog, "Exit Quorvane for Windows?", "Exit?", MB_YESNO | MB_ICONWARNING) ==
      IDYES) {
    EndDialog(dialog, 1);
  }
  return TRUE;
}

BOOL OnCommand(HWND dialog, int id) {
  switch (id) {
    case IDC_PALETTE_SELECT:
      SelectActFile(dialog);
      return TRUE;
    case IDC_FOLDER_SELECT:
      SelectOutputFolder(dialog);
      return TRUE;
    case IDC_START:
      RunConversion(dialog);
      return TRUE;
    case IDC_DELETE_LIST:
      DeleteSelectedSources(dialog);
      return TRUE;
    default:
      // IDOK, IDCANCEL and the crop box: neither Enter nor Esc closes the dialog.
      return FALSE;
  }
}

// Reads the palette file at path as the command line reads it. kPass, or kFail
// with the reason; palette is filled only on kPass.
int LoadPaletteFile(const char* path, Palette* palette, std::string* reason) {
  // A FIFO or device chosen as palette is refused without waiting on it.
  UniqueFile file;
  int system_error = 0;
  switch (OpenRegularFile(path, &file, &system_error)) {
    case kOpenedRegular:
      break;
    case kOpenFailed:
      *reason = DescribeSkip(kCannotOpen, system_error);
      return kFail;
    case kOpenedFolder:
      *reason = "a folder";
      return kFail;
    default:
      *reason = DescribeConvertResult(kNotRegularFile);
      return kFail;
  }
  PaletteFileInfo info;
  return ReadPaletteFile(file.get(), *palette, &info, reason);
}

// The folder browser's callback: nothing to do for any event.
int CALLBACK BrowseCallback(HWND, UINT, LPARAM, LPARAM) { return 0; }

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_CLOSE:
      return OnClose(dialog);
    case WM_COMMAND:
      return OnCommand(dialog, LOWORD(wparam));
    case WM_DROPFILES:
      AddDroppedFiles(dialog, reinterpret_cast<HDROP>(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

void UpdateButtons(HWND dialog) {
  const BOOL listed = SourceCount != 0 ? TRUE : FALSE;
  const BOOL ready = listed && PaletteReady == 1 && FolderReady == 1 ? TRUE : FALSE;
  EnableWindow(GetDlgItem(dialog, IDC_DELETE_LIST), listed);
  EnableWindow(GetDlgItem(dialog, IDC_START), ready);
}

void SelectActFile(HWND dialog) {
  char path[kPathBufferSize] = "*.act";
  OPENFILENAMEA request;
  std::memset(&request, 0, sizeof request);
  // The record up to lpTemplateName: what every version of the dialog accepts.
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.hwndOwner = dialog;
  // The file's content decides its kind; the filters only help to find it.
  request.lpstrFilter = "ACT File\0*.act\0GIMP Palette\0*.gpl\0JASC Palette\0*.pal\0";
  request.nFilterIndex = 1;
  request.lpstrFile = path;
  request.nMaxFile = kPathBufferSize;
  request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (GetOpenFileNameA(&request) == 0) return;

  Palette loaded{};
  std::string reason;
  if (LoadPaletteFile(path, &loaded, &reason) != kPass) {
    const std::string text = "The palette was not loaded.\n\n" + std::string(path) + ": " + reason;
    MessageBoxA(dialog, text.c_str(), kMessageCaption, MB_OK | MB_ICONWARNING);
    return;
  }
  WorkingPalette = loaded;
  SetWindowTextA(GetDlgItem(dialog, IDC_PALETTE_PATH), path);
  PaletteReady = 1;
  UpdateButtons(dialog);
}

void SelectOutputFolder(HWND dialog) {
  char path[kPathBufferSize] = {};
  BROWSEINFOA request = {};
  request.hwndOwner = dialog;
  request.pidlRoot = nullptr;
  request.pszDisplayName = path;
  request.lpszTitle = "Select Output Folder";
  request.ulFlags = BIF_RETURNONLYFSDIRS;
  request.lpfn = BrowseCallback;
  request.lParam = reinterpret_cast<LPARAM>(path);
  request.iImage = 0;

  PIDLIST_ABSOLUTE items = SHBrowseForFolderA(&request);
  if (items == nullptr) return;
  // The browser left the display name in the buffer; an item without a
  // file-system path must not leave it there as if it were one.
  if (SHGetPathFromIDListA(items, path) == FALSE) path[0] = '\0';
  CoTaskMemFree(items);
  if (path[0] == '\0') return;

  SetWindowTextA(GetDlgItem(dialog, IDC_FOLDER_PATH), path);
  FolderReady = 1;
  UpdateButtons(dialog);
}
