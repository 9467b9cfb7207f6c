// The one door from the dialog code to the window system: the Windows headers
// on Windows, the project's own subset of the same API elsewhere.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h comes first: the others build on its types.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include "platform/win32_subset.h"
#endif
