// Inside the Win32 subset: the window records that hold every control's state,
// and the presenter that shows them (GTK, or the headless one of the tests).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_resource.h"
#include "platform/win32_subset.h"

enum class ControlKind { kStatic, kPushButton, kCheckBox, kListView, kProgress, kOther };

// What changed in a control, for the presenter to show.
enum class ControlChange {
  kText,
  kEnabled,
  kCheck,
  kColumnInserted,
  kItemInserted,  // index: the new item
  kItemDeleted,   // index: the former position of the item
  kSelection,
  kProgress,
};

struct DialogWindow;

struct HINSTANCE__ {
  std::vector<const DialogTemplate*> dialogs;
};

struct ListColumn {
  std::string text;
  int width = 0;
};

struct ListItem {
  std::string text;
  bool selected = false;
  bool focused = false;
};

struct ProgressState {
  int low = 0;
  int high = 100;
  int step = 10;
  int position = 0;
};

// One window: the dialog itself or one of its controls.
struct Window {
  DialogWindow* dialog = nullptr;  // the dialog it belongs to (itself for a dialog)
  bool is_dialog = false;
  int id = -1;
  ControlKind kind = ControlKind::kOther;
  const DialogControlTemplate* control = nullptr;  // null for the dialog
  std::string text;
  bool enabled = true;
  int check = BST_UNCHECKED;
  std::vector<ListColumn> columns;
  std::vector<ListItem> items;
  ProgressState progress;
  void* view = nullptr;  // the presenter's widget
};

struct HWND__ : Window {};

struct DialogWindow {
  HWND__ self;
  std::vector<std::unique_ptr<HWND__>> controls;  // in template order
  const DialogTemplate* dialog_template = nullptr;
  DLGPROC proc = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  std::vector<HDROP> posted_drops;  // WM_DROPFILES waiting to be delivered
  void* view = nullptr;             // the presenter's toplevel
};

// A dropped file set, handed out as HDROP until DragFinish.
struct HDROP__ {
  std::vector<std::string> names;
};

// An item list from the folder browser: a file-system path, or none.
struct ITEMIDLIST {
  std::string path;
  bool has_path = true;
};

struct OpenFileFilter {
  std::string name;
  std::vector<std::string> patterns;  // as given, e.g. "*.act"
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Builds the view of a new dialog; false when there is no display.
  virtual bool CreateView(DialogWindow& dialog) = 0;
  virtual void ShowView(DialogWindow& dialog) = 0;
  virtual void DestroyView(DialogWindow& dialog) = 0;
  virtual void ControlChanged(Window& control, ControlChange change, int index) = 0;
  // Runs the dialog's message loop until it has ended.
  virtual void RunModal(DialogWindow& dialog) = 0;
  virtual int AskMessageBox(DialogWindow* owner, const char* text, const char* caption,
                            UINT type) = 0;
  // A chosen existing file, or false on cancel.
  virtual bool ChooseOpenFile(DialogWindow* owner, const char* title,
                              const std::vector<OpenFileFilter>& filters, int filter_index,
                              const char* initial_folder, std::string* path) = 0;
  // A chosen folder, or false on cancel.
  virtual bool ChooseFolder(DialogWindow* owner, const char* title, std::string* path) = 0;
};

// The presenter in use: GTK unless another one is installed.
Presenter& CurrentPresenter();
void InstallPresenter(Presenter* presenter);  // null restores GTK
Presenter& GtkPresenter();

// The dialog record behind a handle, or null for an unknown handle.
DialogWindow* DialogOf(HWND window);
Window* WindowOf(HWND window);

// Calls the dialog procedure as the handler of one message. While it runs,
// HandlerRunning() is true and the presenters take no input for the dialog.
INT_PTR CallDialogProc(DialogWindow& dialog, UINT message, WPARAM wparam, LPARAM lparam);
bool HandlerRunning();

// What a user does, as the presenters report it.
void UserClick(Window& control);  // a push button or the check box
void UserSelectItems(Window& list, const std::vector<int>& selected, int focused);
void UserCloseBox(DialogWindow& dialog);
void UserCommand(DialogWindow& dialog, int id);  // Enter (IDOK) and Esc (IDCANCEL)
// Queues WM_DROPFILES for names; DeliverPostedMessages sends it once no handler runs.
void PostDroppedFiles(DialogWindow& dialog, std::vector<std::string> names);
void DeliverPostedMessages(DialogWindow& dialog);

// Dialog units to pixels the Windows way, given the font's base units.
int DialogUnitsToPixels(int units, int base, int divisor);

// Handles still held by the program: drops before DragFinish, item lists
// before CoTaskMemFree.
int OutstandingDrops();
int OutstandingItemLists();
