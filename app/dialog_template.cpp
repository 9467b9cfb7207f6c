/*
 * Describes the main dialog as constant data: a table of control rows and one template that points
 * at it. The row count comes from std::size, so adding or removing a row needs no second edit.
 * Nothing runs here; readers walk the rows by pointer and count.
 */
#include "app/dialog_template.h"

#include <iterator>

#include "app/resource.h"
#include "app/win32.h"

namespace {

// Every row includes these bits: WS_CHILD puts the control inside the dialog, WS_VISIBLE shows it
// together with the dialog.
constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Each row ends in x, y, width and height, in dialog units: the list covers y 70 to 160, and the
// buttons below it start at 165. Row order is also Tab order among the WS_TABSTOP controls, so
// moving a row changes keyboard navigation.
const DialogControlTemplate kMainControls[] = {
    {IDC_SOURCE_LIST, "SysListView32", "List1", kChild | WS_BORDER | WS_TABSTOP | LVS_REPORT, 0, 5,
     70, 215, 90},
    {IDC_STATIC, "STATIC", "ActFile", kChild | WS_GROUP | SS_LEFT, 0, 5, 5, 30, 8},
    {IDC_PALETTE_SELECT, "BUTTON", "select", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 175, 10, 40,
     15},
    {IDC_STATIC, "STATIC", "Output Folder", kChild | WS_GROUP | SS_LEFT, 0, 5, 30, 55, 10},
    {IDC_FOLDER_PATH, "STATIC", "Not Selected", kChild | WS_GROUP | SS_LEFT, WS_EX_STATICEDGE, 5,
     40, 165, 10},
    {IDC_FOLDER_SELECT, "BUTTON", "select", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 175, 35, 40,
     15},
    {IDC_START, "BUTTON", "Cleaning Start", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 145, 165, 65,
     15},
    {IDC_PALETTE_PATH, "STATIC", "Not Selected", kChild | WS_GROUP | SS_LEFT, WS_EX_STATICEDGE, 5,
     15, 165, 10},
    {IDC_DELETE_LIST, "BUTTON", "Delete List", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 5, 165, 75,
     15},
    {IDC_CROP, "BUTTON", "Crop Image", kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 5, 55, 49, 10},
    {IDC_PROGRESS, "msctls_progress32", "Progress1", kChild | WS_BORDER, 0, 140, 55, 80, 9},
};

}  // namespace

// Japanese (1041); the face is "ＭＳ Ｐゴシック" at 9 points.
const DialogTemplate kMainDialogTemplate = {
    IDD_MAIN,
    1041,
    "Quorvane for Windows ver0.063 Proto Type",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_ACCEPTFILES,
    0,
    0,
    223,
    185,
    9,
    "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
    0,
    0,
    DEFAULT_CHARSET,
    kMainControls,
    static_cast<int>(std::size(kMainControls)),
};
