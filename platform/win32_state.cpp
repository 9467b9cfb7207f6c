// The Win32 subset over plain control state. Every operation acts on the
// records first and then tells the presenter what changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/win32_layer.h"

namespace {

// Keeps each dialog and control as a plain record and implements the Win32 calls on those records.
// A dialog is built from a template found in a registered module, handed to the presenter for its
// view, then driven by WM_INITDIALOG and later messages through its dialog procedure. SendMessageA
// is the hub: it answers text messages itself and passes the rest to the dialog procedure or to
// the handler for the control's kind. User input comes back from the presenter through the User
// functions. Handles are the addresses of records in the lists below, so a call looks a handle up
// before using it.
std::vector<std::unique_ptr<HINSTANCE__>> g_modules;
std::vector<std::unique_ptr<DialogWindow>> g_dialogs;
// Handed-out handles own their records until DragFinish or CoTaskMemFree.
std::map<HDROP, std::unique_ptr<HDROP__>> g_drops;
// As with drops, the key is the handle itself, so membership in the map is the test for a live
// handle.
std::map<ITEMIDLIST*, std::unique_ptr<ITEMIDLIST>> g_item_lists;
// Borrowed, not owned. While it is null, CurrentPresenter falls back to GTK.
Presenter* g_presenter = nullptr;
// A depth and not a flag, because a handler can cause another one, for example by sending BM_CLICK
// to a button. Input stays blocked until the outermost handler returns.
int g_handler_depth = 0;

// The template a module holds under a numeric resource id.
const DialogTemplate* FindTemplate(HINSTANCE instance, LPCSTR name) {
  // MAKEINTRESOURCEA puts a 16-bit id in the pointer value. Anything above 0xFFFF would be a real
  // string, and templates have no string names here, so it finds nothing.
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  if (instance == nullptr || id > 0xFFFF) return nullptr;
  for (const DialogTemplate* dialog : instance->dialogs) {
    if (dialog->id == static_cast<int>(id)) return dialog;
  }
  return nullptr;
}

// Maps a template's class name to the kind that decides which messages the control understands.
// The comparison is exact, including case, and an unknown class becomes kOther, which answers only
// the text messages.
ControlKind KindOf(const DialogControlTemplate& control) {
  const std::string_view name = control.class_name;
  if (name == "STATIC") return ControlKind::kStatic;
  if (name == "SysListView32") return ControlKind::kListView;
  if (name == "msctls_progress32") return ControlKind::kProgress;
  if (name == "BUTTON") {
    // The low four bits of a button's style are its type, a number and not a set of flags.
    // BS_DEFPUSHBUTTON (1) therefore counts as a push button and only 3 as a check box.
    return (control.style & 0x0F) == BS_AUTOCHECKBOX ? ControlKind::kCheckBox
                                                     : ControlKind::kPushButton;
  }
  return ControlKind::kOther;
}

// Call this after the record has its new value, since the presenter is given the record and not
// the value. The window can also be the dialog itself, as when its caption or enabled state
// changes.
void Changed(Window& window, ControlChange change, int index = 0) {
  CurrentPresenter().ControlChanged(window, change, index);
}

// Copies text into a buffer of capacity bytes, cut to fit; returns the bytes copied.
int CopyText(const std::string& text, char* buffer, int capacity) {
  // The capacity includes the terminating zero. With a capacity of 4, "hello" is stored as "hel"
  // and 3 is returned; with a capacity of 1 only the terminator is written.
  if (buffer == nullptr || capacity <= 0) return 0;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

// Builds the record and its view without sending any message; StartDialog does that. Returns null
// for an unknown template, a null procedure or a view that can't be created, and in each case the
// record is discarded.
DialogWindow* CreateDialogWindow(HINSTANCE instance, LPCSTR name, DLGPROC proc, bool modal) {
  const DialogTemplate* dialog_template = FindTemplate(instance, name);
  if (dialog_template == nullptr || proc == nullptr) return nullptr;
  auto dialog = std::make_unique<DialogWindow>();
  dialog->dialog_template = dialog_template;
  dialog->proc = proc;
  dialog->modal = modal;
  // The record lives on the heap, so this back pointer and the handles to its controls stay valid
  // when ownership moves into g_dialogs.
  dialog->self.dialog = dialog.get();
  dialog->self.is_dialog = true;
  dialog->self.text = dialog_template->caption;
  for (int i = 0; i < dialog_template->control_count; ++i) {
    const DialogControlTemplate& entry = dialog_template->controls[i];
    auto control = std::make_unique<HWND__>();
    control->dialog = dialog.get();
    control->id = entry.id;
    control->kind = KindOf(entry);
    // Points into the template and isn't copied, which is one reason why templates must outlive
    // the dialog.
    control->control = &entry;
    control->text = entry.text;
    control->enabled = (entry.style & WS_DISABLED) == 0;
    dialog->controls.push_back(std::move(control));
  }
  // The dialog enters g_dialogs only after this succeeds, so handle lookups don't find it while
  // its view is being built.
  if (!CurrentPresenter().CreateView(*dialog)) return nullptr;
  g_dialogs.push_back(std::move(dialog));
  return g_dialogs.back().get();
}

// The view goes first, while the records it shows still exist. Drops still queued never reached a
// handler that could finish them, so they are freed here. Every handle to the dialog and its
// controls is unknown afterwards.
void ReleaseDialog(DialogWindow* dialog) {
  CurrentPresenter().DestroyView(*dialog);
  for (HDROP drop : dialog->posted_drops) DragFinish(drop);
  std::erase_if(g_dialogs, [dialog](const auto& entry) { return entry.get() == dialog; });
}

// Starts a dialog: WM_INITDIALOG, then the view is shown.
HWND StartDialog(DialogWindow* dialog, LPARAM init_param) {
  HWND handle = &dialog->self;
  CallDialogProc(*dialog, WM_INITDIALOG, 0, init_param);
  // The handler may have called DestroyWindow, which frees the record. The saved handle is only
  // compared with live addresses here, so dialog must not be touched before this check. A call to
  // EndDialog leaves the record in place and passes.
  if (IsWindow(handle) == FALSE) return nullptr;
  CurrentPresenter().ShowView(*dialog);
  return handle;
}

void ClampPosition(ProgressState& bar) {
  // A range may be given with low above high. std::clamp requires ordered bounds, hence the min
  // and max.
  bar.position = std::clamp(bar.position, std::min(bar.low, bar.high), std::max(bar.low, bar.high));
}

// The two getters and unknown messages return early. All other messages fall through to the clamp
// and one notification, even if no value changed, so a presenter that records changes sees each of
// them.
LRESULT ProgressMessage(Window& bar, UINT message, WPARAM wparam, LPARAM lparam) {
  ProgressState& state = bar.progress;
  const int previous = state.position;
  // Messages that move the position answer with the position before the move; the range and step
  // messages replace this with their own former value.
  LRESULT result = previous;
  switch (message) {
    case PBM_SETRANGE:
      // The former range is packed as low in the lower word and high in the upper, so 0 to 100
      // gives 100 * 65536 = 6553600. It must be read before the new limits are stored.
      result = MAKELONG(state.low, state.high);
      state.low = LOWORD(lparam);
      state.high = HIWORD(lparam);
      break;
    case PBM_SETRANGE32:
      // The packed answer holds just the low 16 bits of each limit, although the limits themselves
      // are full integers here.
      result = MAKELONG(state.low, state.high);
      state.low = static_cast<int>(wparam);
      state.high = static_cast<int>(lparam);
      break;
    case PBM_GETRANGE:
      return wparam != 0 ? state.low : state.high;
    case PBM_GETPOS:
      return state.position;
    case PBM_SETPOS:
      state.position = static_cast<int>(wparam);
      break;
    case PBM_DELTAPOS:
      state.position += static_cast<int>(wparam);
      break;
    case PBM_SETSTEP:
      result = state.step;
      state.step = static_cast<int>(wparam);
      break;
    case PBM_STEPIT:
      state.position += state.step;
      // Stepping past the end starts over from the beginning.
      if (state.position > state.high) {
        const int span = state.high - state.low;
        // With a range of 0 to 100 and a step of 10, position 95 becomes 105 and wraps to 5, while
        // 90 becomes exactly 100 and stays there as a full bar. An empty range has no span to
        // divide by, so the position returns to low.
        state.position = span > 0 ? state.low + (state.position - state.low) % span : state.low;
      }
      break;
    default:
      return 0;
  }
  ClampPosition(state);
  Changed(bar, ControlChange::kProgress);
  return result;
}

// Changes just the states named in mask and leaves the others alone. At most one item has the
// focus, so giving it to one takes it from the rest. Callers send the notification themselves.
void SetItemState(Window& list, ListItem& item, UINT state, UINT mask) {
  if ((mask & LVIS_SELECTED) != 0) item.selected = (state & LVIS_SELECTED) != 0;
  if ((mask & LVIS_FOCUSED) != 0) {
    const bool focused = (state & LVIS_FOCUSED) != 0;
    if (focused) {
      for (ListItem& other : list.items) other.focused = false;
    }
    item.focused = focused;
  }
}

LRESULT ListInsertColumn(Window& list, int index, const LVCOLUMNA* column) {
  if (column == nullptr) return -1;
  ListColumn entry;
  if ((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr) entry.text = column->pszText;
  if ((column->mask & LVCF_WIDTH) != 0) entry.width = column->cx;
  // An index out of range is moved to the nearest end, so a large one appends. The position really
  // used is reported and returned.
  const int at = std::clamp(index, 0, static_cast<int>(list.columns.size()));
  list.columns.insert(list.columns.begin() + at, entry);
  Changed(list, ControlChange::kColumnInserted, at);
  return at;
}

LRESULT ListInsertItem(Window& list, const LVITEMA* item) {
  if (item == nullptr) return -1;
  ListItem entry;
  if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr) entry.text = item->pszText;
  const int at = std::clamp(item->iItem, 0, static_cast<int>(list.items.size()));
  list.items.insert(list.items.begin() + at, entry);
  // The state is set after the insertion and on the stored item, so that taking the focus also
  // clears it on the items already in the list.
  if ((item->mask & LVIF_STATE) != 0)
    SetItemState(list, list.items[at], item->state, item->stateMask);
  Changed(list, ControlChange::kItemInserted, at);
  return at;
}

// Guards every use of an index from a message, as those can be -1 or out of date after a deletion.
bool ValidItem(const Window& list, int index) {
  return index >= 0 && index < static_cast<int>(list.items.size());
}

LRESULT ListDeleteItem(Window& list, int index) {
  if (!ValidItem(list, index)) return FALSE;
  list.items.erase(list.items.begin() + index);
  Changed(list, ControlChange::kItemDeleted, index);
  return TRUE;
}

// Removes from the end so that each reported index is the item's position at that moment: three
// items are reported as 2, 1 and 0. The presenter needs no separate change for clearing a list.
LRESULT ListDeleteAllItems(Window& list) {
  while (!list.items.empty()) {
    list.items.pop_back();
    Changed(list, ControlChange::kItemDeleted, static_cast<int>(list.items.size()));
  }
  return TRUE;
}

// The first item after start (-1: from the top) that has every state flags asks for.
LRESULT ListNextItem(const Window& list, int start, UINT flags) {
  // The search begins after start, so passing each result back in visits all matches. When items
  // are deleted on the way, the next search should start one lower, because later items move up.
  // Without flags it is simply the next item.
  for (int i = std::max(start + 1, 0); i < static_cast<int>(list.items.size()); ++i) {
    const ListItem& entry = list.items[i];
    if ((flags & LVNI_SELECTED) != 0 && !entry.selected) continue;
    if ((flags & LVNI_FOCUSED) != 0 && !entry.focused) continue;
    return i;
  }
  return -1;
}

LRESULT ListItemText(const Window& list, int index, LVITEMA* item) {
  if (item == nullptr) return 0;
  // Items hold one text, that of column 0. Another column or a bad index yields an empty string in
  // the caller's buffer instead of leaving it unwritten.
  if (!ValidItem(list, index) || item->iSubItem != 0)
    return CopyText("", item->pszText, item->cchTextMax);
  return CopyText(list.items[index].text, item->pszText, item->cchTextMax);
}

// index -1 sets the state of every item.
LRESULT ListSetItemState(Window& list, int index, const LVITEMA* item) {
  if (item == nullptr) return FALSE;
  if (index == -1) {
    // If the focus is set on every item, each takes it from the one before, so the last item ends
    // up with it.
    for (ListItem& entry : list.items) SetItemState(list, entry, item->state, item->stateMask);
  } else if (ValidItem(list, index)) {
    SetItemState(list, list.items[index], item->state, item->stateMask);
  } else {
    return FALSE;
  }
  Changed(list, ControlChange::kSelection);
  return TRUE;
}

LRESULT ListItemState(const Window& list, int index, UINT mask) {
  if (!ValidItem(list, index)) return 0;
  const ListItem& entry = list.items[index];
  // Rebuilds the state bits from the two flags. A caller that asks for both on an item that is
  // selected and focused gets 2 | 1 = 3.
  const UINT state = (entry.selected ? LVIS_SELECTED : 0) | (entry.focused ? LVIS_FOCUSED : 0);
  return state & mask;
}

LRESULT ListSelectedCount(const Window& list) {
  return std::count_if(list.items.begin(), list.items.end(),
                       [](const ListItem& entry) { return entry.selected; });
}

LRESULT ListMessage(Window& list, UINT message, WPARAM wparam, LPARAM lparam) {
  const int index = static_cast<int>(wparam);
  // For several messages lparam is no pointer: LVM_GETNEXTITEM carries flags and LVM_GETITEMSTATE
  // a mask. Use item just in the cases that pass a record.
  auto* item = reinterpret_cast<LVITEMA*>(lparam);
  switch (message) {
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(list.items.size());
    case LVM_INSERTCOLUMNA:
      return ListInsertColumn(list, index, reinterpret_cast<const LVCOLUMNA*>(lparam));
    case LVM_INSERTITEMA:
      return ListInsertItem(list, item);
    case LVM_DELETEITEM:
      return ListDeleteItem(list, index);
    case LVM_DELETEALLITEMS:
      return ListDeleteAllItems(list);
    case LVM_GETNEXTITEM:
      return ListNextItem(list, index, LOWORD(lparam));
    case LVM_GETITEMTEXTA:
      return ListItemText(list, index, item);
    case LVM_SETITEMSTATE:
      return ListSetItemState(list, index, item);
    case LVM_GETITEMSTATE:
      return ListItemState(list, index, static_cast<UINT>(lparam));
    case LVM_GETSELECTEDCOUNT:
      return ListSelectedCount(list);
    default:
      return 0;
  }
}

LRESULT ButtonMessage(Window& button, UINT message, WPARAM wparam) {
  switch (message) {
    case BM_GETCHECK:
      return button.check;
    case BM_SETCHECK:
      // Push buttons ignore the message and keep BST_UNCHECKED. Setting a check this way sends no
      // WM_COMMAND, unlike a click.
      if (button.kind != ControlKind::kCheckBox) return 0;
      button.check = static_cast<int>(wparam);
      Changed(button, ControlChange::kCheck);
      return 0;
    case BM_CLICK:
      // Takes the same path as a real click, so a disabled button ignores it, a check box toggles,
      // and the dialog procedure runs before this returns.
      UserClick(button);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

Presenter& CurrentPresenter() { return g_presenter != nullptr ? *g_presenter : GtkPresenter(); }

void InstallPresenter(Presenter* presenter) { g_presenter = presenter; }

// Accepts a control's handle as well as the dialog's own; a caller that needs the dialog itself
// must compare the handle, as DestroyWindow does.
DialogWindow* DialogOf(HWND window) {
  Window* record = WindowOf(window);
  return record != nullptr ? record->dialog : nullptr;
}

Window* WindowOf(HWND window) {
  if (window == nullptr) return nullptr;
  // The handle is compared with the addresses of live records and not dereferenced, so a null,
  // foreign or released handle can be passed in and yields null.
  for (const auto& dialog : g_dialogs) {
    if (&dialog->self == window) return window;
    for (const auto& control : dialog->controls) {
      if (control.get() == window) return window;
    }
  }
  return nullptr;
}

INT_PTR CallDialogProc(DialogWindow& dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  ++g_handler_depth;
  // The handler may destroy its own dialog, so nothing after this call uses dialog.
  const INT_PTR result = dialog.proc(&dialog.self, message, wparam, lparam);
  --g_handler_depth;
  return result;
}

bool HandlerRunning() { return g_handler_depth > 0; }

void UserClick(Window& control) {
  // A disabled dialog blocks its controls too, although their own enabled flags are unchanged.
  if (!control.enabled || control.dialog == nullptr || !control.dialog->self.enabled) return;
  if (control.kind == ControlKind::kCheckBox) {
    // The check box toggles before the handler is called, so IsDlgButtonChecked inside the handler
    // gives the new state.
    control.check = control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    Changed(control, ControlChange::kCheck);
  } else if (control.kind != ControlKind::kPushButton) {
    return;
  }
  // The control id is in the low word and the notification code in the high word, as handlers of
  // WM_COMMAND expect, with the control's handle in lparam.
  CallDialogProc(*control.dialog, WM_COMMAND, MAKEWPARAM(control.id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(static_cast<HWND>(&control)));
}

// Replaces the whole selection with the one the presenter reports. It sends no change back, since
// the view already shows it, and doesn't call the dialog procedure. Indexes out of range are
// skipped, and a focused value of -1 means no focus.
void UserSelectItems(Window& list, const std::vector<int>& selected, int focused) {
  for (ListItem& item : list.items) item.selected = item.focused = false;
  for (int index : selected) {
    if (index >= 0 && index < static_cast<int>(list.items.size()))
      list.items[index].selected = true;
  }
  if (focused >= 0 && focused < static_cast<int>(list.items.size()))
    list.items[focused].focused = true;
}

void UserCloseBox(DialogWindow& dialog) { CallDialogProc(dialog, WM_CLOSE, 0, 0); }

void UserCommand(DialogWindow& dialog, int id) {
  // Sent without looking for a control with this id, so it reaches the handler even if there is
  // none or it is disabled. A lparam of zero tells it apart from a click on a control.
  CallDialogProc(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void PostDroppedFiles(DialogWindow& dialog, std::vector<std::string> names) {
  auto drop = std::make_unique<HDROP__>();
  drop->names = std::move(names);
  // The queue holds plain handles while g_drops owns the records, so a drop stays valid between
  // delivery and DragFinish.
  dialog.posted_drops.push_back(drop.get());
  g_drops.emplace(drop.get(), std::move(drop));
}

void DeliverPostedMessages(DialogWindow& dialog) {
  // A drop made while a handler runs, for instance during its message box, waits for a later call.
  // Drops on a dialog that has ended are left for ReleaseDialog.
  while (!HandlerRunning() && !dialog.ended && !dialog.posted_drops.empty()) {
    HDROP drop = dialog.posted_drops.front();
    // Taken off the queue before the call: from here on the handler must call DragFinish, and
    // ReleaseDialog must not free the drop as well.
    dialog.posted_drops.erase(dialog.posted_drops.begin());
    CallDialogProc(dialog, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  }
}

int DialogUnitsToPixels(int units, int base, int divisor) {
  // MulDiv: the product in 64 bits, rounded half away from zero.
  const long long product = static_cast<long long>(units) * base;
  // With 7 units, a base of 6 and a divisor of 4 the product is 42; adding 2 gives 44 / 4 = 11,
  // where 10.5 would be cut to 10. For -7 units the half is subtracted and the result is -11.
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

// Includes drops that are still queued, not just those given to a handler.
int OutstandingDrops() { return static_cast<int>(g_drops.size()); }
int OutstandingItemLists() { return static_cast<int>(g_item_lists.size()); }

// Keeps pointers to the templates and skips null entries. The module stays registered for the life
// of the program, so its handle needs no release.
HINSTANCE RegisterDialogModule(const DialogTemplate* const* dialogs, int count) {
  auto module = std::make_unique<HINSTANCE__>();
  for (int i = 0; i < count; ++i) {
    if (dialogs[i] != nullptr) module->dialogs.push_back(dialogs[i]);
  }
  g_modules.push_back(std::move(module));
  return g_modules.back().get();
}

// Runs a dialog from creation to release and ignores the parent. Returns -1 if it can't be created
// or is destroyed during WM_INITDIALOG.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND, DLGPROC dialog_proc,
                               LPARAM init_param) {
  DialogWindow* dialog = CreateDialogWindow(instance, template_name, dialog_proc, true);
  if (dialog == nullptr) return -1;
  if (StartDialog(dialog, init_param) == nullptr) return -1;
  // EndDialog may already have been called in WM_INITDIALOG, and then there is no loop to run. If
  // the loop returns without EndDialog, the result is still its initial 0.
  if (!dialog->ended) CurrentPresenter().RunModal(*dialog);
  // Must be read before ReleaseDialog frees the record.
  const INT_PTR result = dialog->result;
  ReleaseDialog(dialog);
  return result;
}

// Returns once the dialog is shown, with no loop of its own. The record lives until the caller
// passes the handle to DestroyWindow; EndDialog doesn't release it.
HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND, DLGPROC dialog_proc,
                               LPARAM init_param) {
  DialogWindow* dialog = CreateDialogWindow(instance, template_name, dialog_proc, false);
  if (dialog == nullptr) return nullptr;
  return StartDialog(dialog, init_param);
}

BOOL WINAPI DestroyWindow(HWND window) {
  DialogWindow* dialog = DialogOf(window);
  // A control can't be destroyed on its own, because it belongs to its dialog's record.
  if (dialog == nullptr || &dialog->self != window) return FALSE;
  ReleaseDialog(dialog);
  return TRUE;
}

BOOL WINAPI EndDialog(HWND dialog_handle, INT_PTR result) {
  DialogWindow* dialog = DialogOf(dialog_handle);
  if (dialog == nullptr) return FALSE;
  // Only marks the dialog. The handler that called this continues normally, and the modal loop
  // sees the flag later, so the handles stay valid until DialogBoxParamA releases them.
  dialog->ended = true;
  dialog->result = result;
  return TRUE;
}

HWND WINAPI GetDlgItem(HWND dialog_handle, int id) {
  DialogWindow* dialog = DialogOf(dialog_handle);
  if (dialog == nullptr) return nullptr;
  // If several controls share an id, the first in template order is found; the others can't be
  // reached by id.
  for (const auto& control : dialog->controls) {
    if (control->id == id) return control.get();
  }
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND control) {
  Window* record = WindowOf(control);
  return record != nullptr && !record->is_dialog ? record->id : 0;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* record = WindowOf(window);
  if (record == nullptr) return 0;
  // Text is handled alike for dialogs and controls, before any dispatch, so a dialog procedure
  // never sees these three messages.
  switch (message) {
    case WM_SETTEXT:
      record->text = lparam != 0 ? reinterpret_cast<const char*>(lparam) : "";
      Changed(*record, ControlChange::kText);
      return TRUE;
    case WM_GETTEXT:
      return CopyText(record->text, reinterpret_cast<char*>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(record->text.size());
    default:
      break;
  }
  if (record->is_dialog) return CallDialogProc(*record->dialog, message, wparam, lparam);
  switch (record->kind) {
    case ControlKind::kListView:
      return ListMessage(*record, message, wparam, lparam);
    case ControlKind::kProgress:
      return ProgressMessage(*record, message, wparam, lparam);
    case ControlKind::kPushButton:
    case ControlKind::kCheckBox:
      return ButtonMessage(*record, message, wparam);
    default:
      return 0;
  }
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  Window* record = WindowOf(window);
  if (record == nullptr) return FALSE;
  // The answer is about the former state: nonzero means the window was disabled before the call.
  const BOOL was_disabled = record->enabled ? FALSE : TRUE;
  record->enabled = enable != FALSE;
  Changed(*record, ControlChange::kEnabled);
  return was_disabled;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  Window* record = WindowOf(window);
  return record != nullptr && record->enabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindow(HWND window) { return WindowOf(window) != nullptr ? TRUE : FALSE; }

// The views redraw whatever changed in a control themselves: there is nothing
// stale to mark, and a list takes WM_SETREDRAW as any message it does not know.
BOOL WINAPI InvalidateRect(HWND window, const RECT*, BOOL) { return IsWindow(window); }

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
  if (WindowOf(window) == nullptr) return FALSE;
  return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int capacity) {
  // Cleared first so that an unknown window leaves an empty string and not the buffer's old
  // content.
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                       reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthA(HWND window) {
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  Window* control = WindowOf(GetDlgItem(dialog, id));
  // Controls other than check boxes keep the initial BST_UNCHECKED, so they give the same 0 as a
  // missing control.
  return control != nullptr ? static_cast<UINT>(control->check) : 0;
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessageA(control, BM_SETCHECK, check, 0);
  return TRUE;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // A null or unknown owner becomes a null dialog, which the presenter gets as a box without an
  // owner. "Error" is the caption Windows uses when none is given.
  return CurrentPresenter().AskMessageBox(DialogOf(owner), text != nullptr ? text : "",
                                          caption != nullptr ? caption : "Error", type);
}

void WINAPI InitCommonControls() {}

namespace {

// "Name\0pattern;pattern\0...\0\0" into filters.
std::vector<OpenFileFilter> ParseFilters(LPCSTR filter) {
  std::vector<OpenFileFilter> filters;
  if (filter == nullptr) return filters;
  for (const char* at = filter; *at != '\0';) {
    OpenFileFilter entry;
    entry.name = at;
    at += entry.name.size() + 1;
    std::string patterns = at;
    at += patterns.size() + 1;
    for (std::size_t start = 0; start <= patterns.size();) {
      std::size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      // Skips empty parts, as in "*.png;;*.bmp". After the last part, end is the length of the
      // string, so start becomes one more and the loop stops.
      if (end > start) entry.patterns.push_back(patterns.substr(start, end - start));
      start = end + 1;
    }
    filters.push_back(std::move(entry));
    // An empty pattern string is itself the second of two zeros and so may end the list. Reading
    // on could pass the end of the caller's buffer.
    if (patterns.empty()) break;
  }
  return filters;
}

bool IsRegularFile(const std::string& path) {
  struct stat info = {};
  // stat follows symbolic links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string WorkingFolder() {
  std::vector<char> buffer(4096);
  return ::getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data())
                                                           : std::string(".");
}

}  // namespace

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA record) {
  if (record == nullptr || record->lpstrFile == nullptr || record->nMaxFile == 0) return FALSE;
  // Two record sizes are accepted: the full one and the shorter one that ends at lpTemplateName.
  // The fields after that aren't read here, since a caller with the short record may not have
  // them.
  if (record->lStructSize != OPENFILENAME_SIZE_VERSION_400A &&
      record->lStructSize != sizeof(OPENFILENAMEA)) {
    return FALSE;
  }
  const std::string initial_folder =
      record->lpstrInitialDir != nullptr ? record->lpstrInitialDir : WorkingFolder();
  std::string path;
  if (!CurrentPresenter().ChooseOpenFile(
          DialogOf(record->hwndOwner), record->lpstrTitle, ParseFilters(record->lpstrFilter),
          static_cast<int>(record->nFilterIndex), initial_folder.c_str(), &path)) {
    return FALSE;
  }
  if ((record->Flags & OFN_FILEMUSTEXIST) != 0 && !IsRegularFile(path)) return FALSE;
  // The path must fit with its terminator. A longer one fails the call, since a cut path would
  // name another file.
  if (path.size() + 1 > record->nMaxFile) return FALSE;
  std::memcpy(record->lpstrFile, path.c_str(), path.size() + 1);
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  record->nFileOffset = static_cast<WORD>(name);
  record->nFileExtension =
      static_cast<WORD>(dot != std::string::npos && dot > name ? dot + 1 : path.size());
  if (record->lpstrFileTitle != nullptr && record->nMaxFileTitle > 0) {
    CopyText(path.substr(name), record->lpstrFileTitle, static_cast<int>(record->nMaxFileTitle));
  }
  return TRUE;
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderA(LPBROWSEINFOA record) {
  if (record == nullptr) return nullptr;
  // The callback runs before the folder is chosen and gets a null window, as there is no browser
  // window to hand out. Messages it sends to that handle do nothing, and its return value is
  // ignored.
  if (record->lpfn != nullptr) record->lpfn(nullptr, BFFM_INITIALIZED, 0, record->lParam);
  std::string path;
  if (!CurrentPresenter().ChooseFolder(DialogOf(record->hwndOwner), record->lpszTitle, &path)) {
    return nullptr;
  }
  auto items = std::make_unique<ITEMIDLIST>();
  items->path = path;
  if (record->pszDisplayName != nullptr) {
    const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    // "/home/user" gives "user", while the root has no last part and is shown as "/".
    const std::string name =
        slash == std::string::npos || path == "/" ? path : path.substr(slash + 1);
    // The record has no length for this buffer; the caller must provide MAX_PATH bytes.
    CopyText(name, record->pszDisplayName, MAX_PATH);
  }
  PIDLIST_ABSOLUTE handle = items.get();
  // From here the caller holds the list and must release it with CoTaskMemFree.
  g_item_lists.emplace(handle, std::move(items));
  return handle;
}

BOOL WINAPI SHGetPathFromIDListA(PCIDLIST_ABSOLUTE items, LPSTR path) {
  if (path == nullptr) return FALSE;
  path[0] = '\0';
  auto* list = const_cast<ITEMIDLIST*>(items);
  // The map is checked before has_path is read, so a list that was already freed isn't
  // dereferenced.
  if (items == nullptr || g_item_lists.count(list) == 0 || !items->has_path) return FALSE;
  // At most 259 characters fit beside the terminator. A longer path fails and leaves the buffer
  // empty instead of being cut.
  if (items->path.size() > MAX_PATH - 1) return FALSE;
  CopyText(items->path, path, MAX_PATH);
  return TRUE;
}

// Item lists are the one kind of memory released through this call; null or an unknown pointer
// matches no key and is ignored.
void WINAPI CoTaskMemFree(LPVOID memory) { g_item_lists.erase(static_cast<ITEMIDLIST*>(memory)); }

UINT WINAPI DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT capacity) {
  if (g_drops.count(drop) == 0) return 0;
  // This index asks for the number of files and must be handled before the range check, which
  // would reject it.
  if (index == 0xFFFFFFFF) return static_cast<UINT>(drop->names.size());
  if (index >= drop->names.size()) return 0;
  const std::string& name = drop->names[index];
  // Without a buffer the answer is the length without the terminator, so a caller has to allocate
  // one byte more.
  if (buffer == nullptr) return static_cast<UINT>(name.size());
  return static_cast<UINT>(
      CopyText(name, buffer, static_cast<int>(std::min<UINT>(capacity, 0x7FFFFFFF))));
}

// Frees the names and makes the handle unknown; a second call with it finds nothing to erase.
void WINAPI DragFinish(HDROP drop) { g_drops.erase(drop); }

DWORD WINAPI GetFileAttributesA(LPCSTR path) {
  struct stat info = {};
  // A failed stat for whatever reason, not just a missing file, gives INVALID_FILE_ATTRIBUTES.
  // Otherwise the answer distinguishes only directories from everything else.
  if (path == nullptr || ::stat(path, &info) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}
