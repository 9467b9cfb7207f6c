// The main dialog, its source list and the run behind "Cleaning Start".
//
// Program-wide state lives in the globals below, all 0 at start. The output
// folder lives only as the text of IDC_FOLDER_PATH, the crop switch as the
// check of IDC_CROP, the sources as the items of IDC_SOURCE_LIST.
#pragma once

#include <cstdint>

#include "app/win32.h"
#include "formats/image.h"

// Number of items in the source list.
extern std::int32_t SourceCount;
// 1 once an ACT palette has been loaded into WorkingPalette; never reset.
extern std::int32_t PaletteReady;
// 1 once an output folder has been chosen; never reset.
extern std::int32_t FolderReady;
// The palette every output is matched to and written with; zeros until loaded.
extern Palette WorkingPalette;

// The caption of the dialog's own messages (the end of a run, a refused palette).
constexpr char kMessageCaption[] = "Quorvane for Windows";

// IsNewSource's answer when no listed item equals the path.
constexpr int kNewSource = 1;
constexpr int kListedSource = 0;

// The dialog procedure: TRUE for a message it handled, FALSE otherwise.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Enables Delete List while the list holds a source, and Cleaning Start while
// it holds one and both a palette and a folder have been chosen.
void UpdateButtons(HWND dialog);

// The palette "select" button: asks for a palette file and loads it as the
// command line does (768- and 772-byte ACT, GIMP, JASC). A file it cannot
// take is refused with a message giving the reason; the earlier palette,
// label and flag stay.
void SelectActFile(HWND dialog);

// The folder "select" button: asks for a folder and shows it in the label.
void SelectOutputFolder(HWND dialog);

// WM_DROPFILES: lists every dropped file that is new and passes the probe,
// stepping the progress bar once per name; releases the drop.
void AddDroppedFiles(HWND dialog, HDROP drop);

// Copies the text of list item index, a full path, into path (260 bytes).
void GetSourcePath(HWND list, int index, char* path);

// kNewSource when no item of the list equals path byte for byte, else kListedSource.
int IsNewSource(HWND list, const char* path);

// Delete List: removes every selected item.
void DeleteSelectedSources(HWND dialog);

// Cleaning Start: converts every listed source into the folder of the label,
// stepping the progress bar once per source and emptying it at the end. When
// a source was not converted, or was converted with pixels whose colour the
// palette lacks, a message then says so, source by source.
void RunConversion(HWND dialog);

// The entry point: runs the main dialog modally, then returns 0.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

#if !defined(_WIN32)
// The program's module, holding its dialog templates for the window layer.
HINSTANCE ProgramInstance();
#endif
