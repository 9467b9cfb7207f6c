// Resource and control ids of the main dialog. Plain defines, so the resource
// compiler reads this file as well.
#pragma once

#define IDD_MAIN 101
#define IDI_MAIN 102

#define IDC_SOURCE_LIST 1000
#define IDC_PALETTE_SELECT 1001
#define IDC_FOLDER_PATH 1002
#define IDC_FOLDER_SELECT 1004
#define IDC_START 1005
#define IDC_PALETTE_PATH 1007
#define IDC_DELETE_LIST 1008
#define IDC_CROP 1009
#define IDC_PROGRESS 1010

// The two fixed captions have no id of their own.
#define IDC_STATIC (-1)
