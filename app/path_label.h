// The two path labels keep a path's end, its file name, in view.
#pragma once

#include <string>

#include "app/win32.h"

// Makes IDC_PALETTE_PATH and IDC_FOLDER_PATH draw a path too long for them
// with its start replaced by "…", and show the whole path as their tooltip
// then. Their text stays the whole path. Called once, at WM_INITDIALOG.
// The window layer of other systems does this in its own view; there this
// does nothing.
void ShortenPathLabels(HWND dialog);

#if defined(_WIN32)
// What the label draws in its font and width: its whole text when that fits,
// else "…" and the longest end of the text that fits with it, never half a
// character.
std::wstring FittedLabelText(HWND label);
#endif
