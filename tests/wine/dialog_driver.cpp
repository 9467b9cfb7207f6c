// Drives the real main dialog under Windows (Wine) with real messages.
//
//   dialog_driver WORK_FOLDER
//
// WORK_FOLDER (a Windows path) holds what run-wine-tests prepared:
//   examples\palette.act, examples\short.act (767 bytes), examples\sprites\*
//   表\ソース.bmp (in code page 932 both names hold the trail byte 0x5C)
//   ꙮ-🙂\épée-表-🙂.bmp, ꙮ-🙂\Ωmega.png, ꙮ-🙂\palette.act (names no legacy
//     code page can spell)
//   extra\delete-me.bmp, and the empty output folders of each build
// The dialog comes from the program's own resources and MainDialogProc. The
// open dialog, the folder browser and the exit question are answered from a
// helper thread, as a user would. Outputs are compared by the caller.
//
// Built twice: with the program's manifest (QUORVANE_DRIVER_CODE_PAGE 65001:
// UTF-8 as the process code page, every name above), and with its manifest
// as Windows before 1903 reads it (932: the names of code page 932 only,
// outputs in out-932 and out-932-crop).
// Prints one line per check; exits 0 when every check passed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_template.h"
#include "app/main_dialog.h"
#include "app/resource.h"
#include "app/win32.h"
// After <windows.h>: the BMP records must not clash with <wingdi.h>'s.
#include "formats/bmp/bmp.h"
#include "formats/bytes.h"

// After the Windows headers (app/win32.h): the open dialog's control ids.
#include <dlgs.h>

namespace {

int failures = 0;

void Check(bool passed, const std::string& what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!passed) ++failures;
}

#if QUORVANE_DRIVER_CODE_PAGE == 932
// "表" and "ソース" in code page 932: both end in a trail byte 0x5C.
constexpr char kFolderNameJapanese[] = "\x95\x5C";
constexpr char kSourceNameJapanese[] = "\x83\x5C\x81\x5B\x83\x58.bmp";
#else
constexpr char kFolderNameJapanese[] = "表";
constexpr char kSourceNameJapanese[] = "ソース.bmp";
// A folder and sources whose names no legacy code page can spell.
constexpr char kWorldFolder[] = "ꙮ-🙂";
constexpr char kWorldSources[][32] = {"épée-表-🙂.bmp", "Ωmega.png"};
#endif

std::wstring Widen(const char* utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// ---- The compiled template against kMainDialogTemplate ----------------------

// Reads the DIALOGEX resource: version 1, signature 0xFFFF, help id, extended
// style, style, item count, x, y, cx, cy, menu, class, title, then with
// DS_SETFONT point size, weight, italic, charset and face; then every item
// DWORD-aligned: help id, extended style, style, x, y, cx, cy, id (32 bits),
// class, title, extra byte count.
struct ResourceReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool ok = true;

  bool Has(std::size_t n) {
    if (at + n > size) ok = false;
    return ok;
  }
  std::uint32_t Word() {
    if (!Has(2)) return 0;
    const std::uint32_t v = LoadLe16(data + at);
    at += 2;
    return v;
  }
  std::uint32_t Dword() {
    if (!Has(4)) return 0;
    const std::uint32_t v = LoadLe32(data + at);
    at += 4;
    return v;
  }
  int Short() { return static_cast<std::int16_t>(Word()); }
  std::uint32_t Byte() {
    if (!Has(1)) return 0;
    return data[at++];
  }
  std::wstring String() {
    std::wstring s;
    for (std::uint32_t c = Word(); ok && c != 0; c = Word()) s.push_back(static_cast<wchar_t>(c));
    return s;
  }
  // A name or an ordinal: 0 for none, 0xFFFF and a number, or a string.
  std::wstring NameOrOrdinal(std::uint32_t* ordinal) {
    *ordinal = 0;
    const std::size_t start = at;
    const std::uint32_t first = Word();
    if (first == 0) return {};
    if (first == 0xFFFF) {
      *ordinal = Word();
      return {};
    }
    at = start;
    return String();
  }
  void Align4() { at = (at + 3) & ~static_cast<std::size_t>(3); }
};

// The predefined control classes a template may name by ordinal.
std::wstring ClassOfOrdinal(std::uint32_t ordinal) {
  switch (ordinal) {
    case 0x80:
      return L"BUTTON";
    case 0x81:
      return L"EDIT";
    case 0x82:
      return L"STATIC";
    case 0x83:
      return L"LISTBOX";
    case 0x84:
      return L"SCROLLBAR";
    case 0x85:
      return L"COMBOBOX";
    default:
      return L"?";
  }
}

bool SameClass(const std::wstring& a, const std::wstring& b) {
  // Window classes are matched without regard to case; windres stores
  // class names upper-cased.
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::vector<WORD> languages;
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR) {
  languages.push_back(language);
  return TRUE;
}

std::vector<WORD> LanguagesOf(LPCSTR type, int id) {
  languages.clear();
  EnumResourceLanguagesA(nullptr, type, MAKEINTRESOURCEA(id), CollectLanguage, 0);
  return languages;
}

const std::uint8_t* LoadResourceBytes(LPCSTR type, int id, WORD language, std::size_t* size) {
  HRSRC found = FindResourceExA(nullptr, type, MAKEINTRESOURCEA(id), language);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) return nullptr;
  *size = SizeofResource(nullptr, found);
  return static_cast<const std::uint8_t*>(LockResource(loaded));
}

void CheckResources() {
  const DialogTemplate& t = kMainDialogTemplate;
  const WORD japanese = static_cast<WORD>(t.language);
  Check(LanguagesOf(RT_DIALOG, IDD_MAIN) == std::vector<WORD>{japanese},
        "dialog 101 exists in language 1041 only");
  Check(LanguagesOf(RT_GROUP_ICON, IDI_MAIN) == std::vector<WORD>{japanese},
        "icon group 102 exists in language 1041 only");

  std::size_t size = 0;
  const std::uint8_t* bytes = LoadResourceBytes(RT_DIALOG, IDD_MAIN, japanese, &size);
  Check(bytes != nullptr, "dialog 101 loads");
  if (bytes == nullptr) return;
  ResourceReader r{bytes, size};
  Check(r.Word() == 1 && r.Word() == 0xFFFF, "dialog is an extended template (version 1)");
  Check(r.Dword() == 0, "dialog help id 0");
  const std::uint32_t ex_style = r.Dword();
  const std::uint32_t style = r.Dword();
  Check(ex_style == t.ex_style, "dialog extended style");
  Check(style == t.style, "dialog style");
  const int count = static_cast<int>(r.Word());
  Check(count == t.control_count, "dialog control count");
  const int x = r.Short(), y = r.Short(), cx = r.Short(), cy = r.Short();
  Check(x == t.x && y == t.y && cx == t.cx && cy == t.cy, "dialog position and size");
  std::uint32_t ordinal = 0;
  Check(r.NameOrOrdinal(&ordinal).empty() && ordinal == 0, "dialog has no menu");
  Check(r.NameOrOrdinal(&ordinal).empty() && ordinal == 0, "dialog has no class of its own");
  Check(r.String() == Widen(t.caption), "dialog caption");
  Check(static_cast<int>(r.Word()) == t.point_size, "font point size");
  Check(static_cast<int>(r.Word()) == t.weight, "font weight");
  Check(static_cast<int>(r.Byte()) == t.italic, "font italic");
  Check(static_cast<int>(r.Byte()) == t.charset, "font character set");
  Check(r.String() == Widen(t.face_name), "font face");

  for (int i = 0; i < count && i < t.control_count && r.ok; ++i) {
    const DialogControlTemplate& c = t.controls[i];
    const std::string name = "control " + std::to_string(i) + " (" + c.text + ")";
    r.Align4();
    Check(r.Dword() == 0, name + " help id 0");
    Check(r.Dword() == c.ex_style, name + " extended style");
    Check(r.Dword() == c.style, name + " style");
    const int ix = r.Short(), iy = r.Short(), icx = r.Short(), icy = r.Short();
    Check(ix == c.x && iy == c.y && icx == c.cx && icy == c.cy, name + " rectangle");
    Check(r.Dword() == static_cast<std::uint32_t>(c.id), name + " id");
    std::wstring class_name = r.NameOrOrdinal(&ordinal);
    if (ordinal != 0) class_name = ClassOfOrdinal(ordinal);
    Check(SameClass(class_name, Widen(c.class_name)), name + " class " + c.class_name);
    const std::wstring text = r.NameOrOrdinal(&ordinal);
    Check(ordinal == 0 && text == Widen(c.text), name + " text");
    const std::uint32_t extra = r.Word();
    Check(extra == 0, name + " has no creation data");
    r.at += extra;
  }
  Check(r.ok, "dialog template lies within its resource");

  const std::uint8_t* group = LoadResourceBytes(RT_GROUP_ICON, IDI_MAIN, japanese, &size);
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries: width, height,
  // colour count, reserved, planes, bit count, bytes, icon id.
  const bool group_ok =
      group != nullptr && size >= 6 + 14 && LoadLe16(group + 2) == 1 && LoadLe16(group + 4) == 1;
  Check(group_ok, "icon group 102 holds one icon");
  if (group_ok) {
    const std::uint8_t* e = group + 6;
    Check(e[0] == 32 && e[1] == 32 && e[2] == 16 && LoadLe16(e + 6) == 4,
          "icon is 32 x 32 in 16 colours");
    Check(LoadLe16(e + 12) == 1, "icon id 1");
    Check(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN), IMAGE_ICON, 32, 32,
                     0) != nullptr,
          "icon 102 loads");
  }
}

// ---- Helpers on the live dialog ---------------------------------------------

void Pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

std::string TextOf(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

LRESULT Send(HWND dialog, int id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  return SendMessageA(GetDlgItem(dialog, id), message, wparam, lparam);
}

void Command(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::vector<std::string> ListedItems(HWND dialog) {
  std::vector<std::string> items;
  const auto count = static_cast<int>(Send(dialog, IDC_SOURCE_LIST, LVM_GETITEMCOUNT));
  for (int index = 0; index < count; ++index) {
    char text[MAX_PATH] = {};
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = text;
    item.cchTextMax = MAX_PATH;
    Send(dialog, IDC_SOURCE_LIST, LVM_GETITEMTEXTA, static_cast<WPARAM>(index),
         reinterpret_cast<LPARAM>(&item));
    items.emplace_back(text);
  }
  return items;
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// The progress bar, watched: every PBM_STEPIT and the highest position reached.
WNDPROC progress_proc = nullptr;
int progress_steps = 0;
int progress_peak = 0;

LRESULT CALLBACK WatchProgress(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = CallWindowProcA(progress_proc, window, message, wparam, lparam);
  if (message == PBM_STEPIT) {
    ++progress_steps;
    progress_peak = std::max(
        progress_peak, static_cast<int>(CallWindowProcA(progress_proc, window, PBM_GETPOS, 0, 0)));
  }
  return result;
}

void ResetProgressWatch() {
  progress_steps = 0;
  progress_peak = 0;
}

int ProgressRangeHigh(HWND dialog) {
  return static_cast<int>(Send(dialog, IDC_PROGRESS, PBM_GETRANGE, FALSE, 0));
}

// A drop as the shell makes it: a DROPFILES header, then the names in UTF-16
// (converted from the ANSI code page), each ending in a zero, and one more
// zero after the last. DragQueryFileA hands them back in the ANSI code page.
HDROP MakeDrop(const std::vector<std::string>& names) {
  std::vector<std::wstring> wide;
  std::size_t bytes = sizeof(DROPFILES) + sizeof(wchar_t);
  for (const std::string& name : names) {
    const int length = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (length <= 0) return nullptr;
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, text.data(), length);
    bytes += text.size() * sizeof(wchar_t);  // the zero included
    wide.push_back(std::move(text));
  }
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<std::uint8_t*>(GlobalLock(memory));
  DROPFILES header = {};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block, &header, sizeof header);
  std::size_t at = sizeof(DROPFILES);
  for (const std::wstring& name : wide) {
    std::memcpy(block + at, name.c_str(), name.size() * sizeof(wchar_t));
    at += name.size() * sizeof(wchar_t);
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// Whether button is a button of common controls 6: only those answer
// BCM_GETIDEALSIZE (user32's classic button does not know it).
bool IsCommonControls6Button(HWND button) {
  SIZE ideal = {};
  const LRESULT answered =
      SendMessageA(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
  return answered != FALSE && ideal.cx > 0 && ideal.cy > 0;
}

// ---- Answering the windows a handler opens ----------------------------------

// A dialog box (class "#32770") owned by owner, visible.
struct OwnedSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<OwnedSearch*>(lparam);
  if (ClassOf(window) == "#32770" && GetWindow(window, GW_OWNER) == search->owner &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Polls done until it holds or bound has passed; whether it held. The bound is
// generous: the driver must pass on a machine busy with other work.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

HWND WaitForOwnedDialog(HWND owner) {
  HWND found = nullptr;
  WaitFor([&] {
    OwnedSearch search{owner, nullptr};
    EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
    found = search.found;
    return found != nullptr;
  });
  return found;
}

// Runs command on dialog while a helper thread waits for the window it opens
// and hands that window to answer. Returns whether such a window appeared and
// answer succeeded.
bool AnswerWhile(HWND dialog, int command, const std::function<bool(HWND)>& answer) {
  std::atomic<bool> answered{false};
  std::thread helper([&] {
    HWND box = WaitForOwnedDialog(dialog);
    if (box != nullptr) answered = answer(box);
  });
  if (command == 0) {
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  } else {
    Command(dialog, command);
  }
  helper.join();
  return answered;
}

// Presses button on box until box is gone. The choosers may still be setting
// themselves up when they first show (a press or a selection made then can be
// lost or undone), so a press is repeated while box stays; ready, when given,
// prepares each press and says whether box is in the state the press needs.
bool PressUntilGone(HWND box, int button, const std::function<bool()>& ready = {}) {
  return WaitFor([&] {
    if (!IsWindow(box)) return true;
    if (!ready || ready()) {
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    }
    // How long a press may take is no matter: the next round presses again.
    return WaitFor([&] { return !IsWindow(box); }, std::chrono::milliseconds(500));
  });
}

// The open dialog: types path into the file name box and presses Open.
bool ChooseFile(HWND box, const std::string& path) {
  return PressUntilGone(box, IDOK, [&] {
    // cmb13 is the file name box of the Explorer-style dialog, edt1 of the old one.
    HWND name = GetDlgItem(box, cmb13);
    if (name == nullptr) name = GetDlgItem(box, edt1);
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    return TextOf(name) == path;
  });
}

// The name of the folder the browser's tree has selected.
std::string SelectedFolderName(HWND box) {
  HWND tree = FindWindowExA(box, nullptr, WC_TREEVIEWA, nullptr);
  if (tree == nullptr) return {};
  auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (item == nullptr) return {};
  char text[MAX_PATH] = {};
  TVITEMA request = {};
  request.mask = TVIF_TEXT;
  request.hItem = item;
  request.pszText = text;
  request.cchTextMax = MAX_PATH;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&request));
  return text;
}

// The folder browser: selects path and presses OK once the selection holds.
bool ChooseFolder(HWND box, const std::string& path) {
  const std::string leaf = path.substr(path.find_last_of('\\') + 1);
  auto selected = [&] { return lstrcmpiA(SelectedFolderName(box).c_str(), leaf.c_str()) == 0; };
  return PressUntilGone(box, IDOK, [&] {
    SendMessageA(box, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
    return selected();
  });
}

// The folder "select" button until the label shows path: a browser still
// setting itself up may move its selection after it was checked, and then
// the press takes another folder.
bool ChooseOutputFolder(HWND dialog, const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!AnswerWhile(dialog, IDC_FOLDER_SELECT, [&](HWND box) { return ChooseFolder(box, path); }))
      continue;
    if (lstrcmpiA(TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)).c_str(), path.c_str()) == 0)
      return true;
  }
  return false;
}

// ---- The scenario -------------------------------------------------------------

std::vector<std::string> SpriteNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void CheckInitialState(HWND dialog) {
  const DialogTemplate& t = kMainDialogTemplate;
  Check(TextOf(dialog) == t.caption, "caption reads \"" + std::string(t.caption) + "\"");
  Check((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0, "dialog accepts files");
  for (int i = 0; i < t.control_count; ++i) {
    const DialogControlTemplate& c = t.controls[i];
    if (c.id < 0) continue;
    HWND control = GetDlgItem(dialog, c.id);
    Check(control != nullptr && lstrcmpiA(ClassOf(control).c_str(), c.class_name) == 0,
          std::string("control ") + std::to_string(c.id) + " is a " + c.class_name);
  }
  Check(!Enabled(dialog, IDC_DELETE_LIST), "Delete List starts disabled");
  Check(!Enabled(dialog, IDC_START), "Cleaning Start starts disabled");
  Check(TextOf(GetDlgItem(dialog, IDC_PALETTE_PATH)) == "Not Selected" &&
            TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)) == "Not Selected",
        "both path labels read \"Not Selected\"");
  Check(IsDlgButtonChecked(dialog, IDC_CROP) == BST_UNCHECKED, "Crop Image starts unticked");

  char heading[64] = {};
  LVCOLUMNA column = {};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.pszText = heading;
  column.cchTextMax = sizeof heading;
  const bool has_column =
      Send(dialog, IDC_SOURCE_LIST, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)) != FALSE;
  Check(has_column && std::strcmp(heading, "ImageList") == 0 && column.cx == 500 &&
            (column.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_LEFT,
        "list column \"ImageList\", 500 pixels, left aligned");
  Check(Send(dialog, IDC_SOURCE_LIST, LVM_GETITEMCOUNT) == 0, "list starts empty");
}

int Run(const std::string& work) {
  Check(GetACP() == QUORVANE_DRIVER_CODE_PAGE, "ANSI code page is " +
                                                   std::to_string(QUORVANE_DRIVER_CODE_PAGE) +
                                                   " (it is " + std::to_string(GetACP()) + ")");
  CheckResources();

  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                   MainDialogProc, 0);
  Check(dialog != nullptr, "CreateDialogParamA builds dialog 101");
  if (dialog == nullptr) return 1;
  ShowWindow(dialog, SW_SHOW);
  Pump();
  Check(IsCommonControls6Button(GetDlgItem(dialog, IDC_START)),
        "common controls 6 are loaded: the buttons answer BCM_GETIDEALSIZE");
  progress_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      GetDlgItem(dialog, IDC_PROGRESS), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchProgress)));
  CheckInitialState(dialog);

  // Esc and Enter do not close the dialog.
  Command(dialog, IDCANCEL);
  Command(dialog, IDOK);
  Pump();
  Check(IsWindowVisible(dialog) != FALSE, "IDOK and IDCANCEL leave the dialog open");

  const std::string examples = work + "\\examples";
  const std::string sprites = examples + "\\sprites";
  const std::vector<std::string> names = SpriteNames(sprites);
  Check(names.size() >= 3, "the examples hold sprites (" + std::to_string(names.size()) + ")");
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(sprites + "\\" + name);
  expected.push_back(work + "\\" + kFolderNameJapanese + "\\" + kSourceNameJapanese);
#if QUORVANE_DRIVER_CODE_PAGE == 932
  const std::string act_folder = examples;
  const std::string out = work + "\\out-932";
  const std::string out_crop = work + "\\out-932-crop";
#else
  const std::string world = work + "\\" + kWorldFolder;
  for (const char* name : kWorldSources) expected.push_back(world + "\\" + name);
  const std::string act_folder = world;
  const std::string out = world + "\\out";
  const std::string out_crop = world + "\\out-crop";
#endif
  const std::string extra = work + "\\extra\\delete-me.bmp";
  expected.push_back(extra);

  // One drop: every source, a duplicate, a palette file and a missing name,
  // which are refused.
  std::vector<std::string> dropped = expected;
  dropped.insert(dropped.begin() + 1, expected[0]);
  dropped.push_back(examples + "\\palette.act");
  dropped.push_back(work + "\\missing.bmp");
  ResetProgressWatch();
  HDROP drop = MakeDrop(dropped);
  Check(drop != nullptr, "drop block allocated");
  SendMessageA(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  Check(ListedItems(dialog) == expected, "drop lists the new images in order, refusing the rest");
  Check(SourceCount == static_cast<std::int32_t>(expected.size()), "SourceCount follows the list");
  Check(progress_steps == static_cast<int>(dropped.size()) &&
            progress_peak == static_cast<int>(dropped.size()),
        "drop steps the bar once per dropped name");
  Check(ProgressRangeHigh(dialog) == static_cast<int>(dropped.size()) &&
            Send(dialog, IDC_PROGRESS, PBM_GETPOS) == 0,
        "after the drop the bar is empty, its range the dropped names");
  Check(Enabled(dialog, IDC_DELETE_LIST) && !Enabled(dialog, IDC_START),
        "sources without palette and folder: Delete List only");

  // A second drop of a listed file changes nothing.
  SendMessageA(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({expected[1]})), 0);
  Check(ListedItems(dialog) == expected, "a listed file dropped again is not listed twice");

  // The palette: cancel, then a 767-byte file, then the real one.
  Check(AnswerWhile(dialog, IDC_PALETTE_SELECT,
                    [](HWND box) { return PressUntilGone(box, IDCANCEL); }),
        "palette select opens the open dialog, which cancels");
  Check(PaletteReady == 0 && TextOf(GetDlgItem(dialog, IDC_PALETTE_PATH)) == "Not Selected",
        "cancelled palette choice changes nothing");
  const std::string short_act = examples + "\\short.act";
  Check(
      AnswerWhile(dialog, IDC_PALETTE_SELECT, [&](HWND box) { return ChooseFile(box, short_act); }),
      "the open dialog takes the 767-byte file");
  Check(PaletteReady == 0 && TextOf(GetDlgItem(dialog, IDC_PALETTE_PATH)) == "Not Selected",
        "a 767-byte palette file is refused silently");
  const std::string act = act_folder + "\\palette.act";
  Check(AnswerWhile(dialog, IDC_PALETTE_SELECT, [&](HWND box) { return ChooseFile(box, act); }),
        "the open dialog takes the ACT file");
  Check(PaletteReady == 1 && TextOf(GetDlgItem(dialog, IDC_PALETTE_PATH)) == act,
        "the ACT file is loaded and its path shown");
  Check(!Enabled(dialog, IDC_START), "no folder yet: Cleaning Start stays disabled");

  // The folder: cancel, then the output folder.
  Check(AnswerWhile(dialog, IDC_FOLDER_SELECT,
                    [](HWND box) { return PressUntilGone(box, IDCANCEL); }),
        "folder select opens the folder browser, which cancels");
  Check(FolderReady == 0 && TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)) == "Not Selected",
        "cancelled folder choice changes nothing");
  Check(ChooseOutputFolder(dialog, out), "the folder browser takes the output folder");
  Check(FolderReady == 1 &&
            lstrcmpiA(TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)).c_str(), out.c_str()) == 0,
        "the chosen folder is shown: " + TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)));
  Check(Enabled(dialog, IDC_DELETE_LIST) && Enabled(dialog, IDC_START),
        "sources, palette and folder: both buttons enabled");

  // Delete List removes the selected item only.
  LVITEMA select = {};
  select.stateMask = LVIS_SELECTED;
  select.state = LVIS_SELECTED;
  Send(dialog, IDC_SOURCE_LIST, LVM_SETITEMSTATE, expected.size() - 1,
       reinterpret_cast<LPARAM>(&select));
  Command(dialog, IDC_DELETE_LIST);
  expected.pop_back();
  Check(ListedItems(dialog) == expected && SourceCount == static_cast<int>(expected.size()),
        "Delete List removes the selected source");

  // A run without crop, then with crop into the second folder.
  ResetProgressWatch();
  Command(dialog, IDC_START);
  Check(progress_steps == static_cast<int>(expected.size()) &&
            progress_peak == static_cast<int>(expected.size()),
        "the run steps the bar once per source");
  Check(ProgressRangeHigh(dialog) == static_cast<int>(expected.size()) &&
            Send(dialog, IDC_PROGRESS, PBM_GETPOS) == 0,
        "after the run the bar is empty");
  Check(ListedItems(dialog) == expected && Enabled(dialog, IDC_START),
        "the run leaves the list and the buttons as they were");

  Send(dialog, IDC_CROP, BM_CLICK);
  Pump();
  Check(IsDlgButtonChecked(dialog, IDC_CROP) == BST_CHECKED, "a click ticks Crop Image");
  Check(ChooseOutputFolder(dialog, out_crop), "the folder browser takes the second output folder");
  Check(lstrcmpiA(TextOf(GetDlgItem(dialog, IDC_FOLDER_PATH)).c_str(), out_crop.c_str()) == 0,
        "a second folder choice replaces the first");
  Command(dialog, IDC_START);

  // The exit question: No keeps everything, Yes ends the dialog.
  std::string caption;
  std::string question;
  bool has_yes_no = false;
  const bool asked = AnswerWhile(dialog, 0, [&](HWND box) {
    caption = TextOf(box);
    char text[256] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    question = text;
    has_yes_no = GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr &&
                 GetDlgItem(box, IDCANCEL) == nullptr;
    return PressUntilGone(box, IDNO);
  });
  Check(asked && caption == "Exit?" && question == "Exit Quorvane for Windows?" && has_yes_no,
        "close asks \"Exit Quorvane for Windows?\" with Yes and No");
  Check(IsWindowVisible(dialog) != FALSE && ListedItems(dialog) == expected,
        "No keeps the dialog and its list");
  Check(AnswerWhile(dialog, 0, [](HWND box) { return PressUntilGone(box, IDYES); }),
        "the question takes Yes");
  Pump();
  Check(IsWindowVisible(dialog) == FALSE, "Yes ends the dialog");
  DestroyWindow(dialog);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_driver WORK_FOLDER\n");
    return 2;
  }
  InitCommonControls();
  const int result = Run(argv[1]);
  std::printf("%d check(s) failed\n", failures);
  return result;
}
