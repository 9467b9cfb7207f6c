// The GTK view of the layer, as tests of the real window see it.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog_resource.h"
#include "platform/win32_subset.h"

// Opens the display the first time; false when there is none.
bool GtkViewAvailable();

// The font the view shows a template's face with, and its dialog base units
// (average character width and height in pixels, as Windows measures them).
std::string GtkTemplateFontFamily(const DialogTemplate& dialog_template);
bool GtkTemplateBaseUnits(const DialogTemplate& dialog_template, int* base_x, int* base_y);

// A control's allocation in its dialog's client area, in pixels.
bool GtkControlRect(HWND control, RECT* rect);
// The dialog's client area size in pixels.
bool GtkDialogClientSize(HWND dialog, int* width, int* height);

// The rows a user selects in the list's view, the cursor on the first.
void GtkSelectRows(HWND list, const std::vector<int>& rows);
// The rows the view shows as selected.
std::vector<int> GtkSelectedRows(HWND list);
// The ids of the controls Tab visits from the start, once round.
std::vector<int> GtkTabOrder(HWND dialog);
// A control's tooltip, "" for none.
std::string GtkControlTooltip(HWND control);
// The list's rows area and its scroll bars, in the list control's pixels; a
// bar not shown is an empty rectangle.
bool GtkListAreas(HWND list, RECT* rows, RECT* horizontal_bar, RECT* vertical_bar);
// Runs pending GTK work without blocking.
void GtkPumpPending();
