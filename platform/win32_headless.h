// A presenter without a display, for tests: the same dialog procedure runs on
// the same control state, the open dialog, the folder browser and the message
// box answer from a script, and drops are made up by the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32_layer.h"

// Installs the headless presenter with empty scripts and records; HeadlessEnd
// destroys what is left of its dialogs and restores GTK.
void HeadlessBegin();
void HeadlessEnd();

// Answers for the next open dialog, folder browser and message box, in order.
// Without a scripted answer the dialogs are cancelled and a message box gets IDNO.
void HeadlessAnswerOpenFile(const std::string& path);
void HeadlessCancelOpenFile();
void HeadlessAnswerFolder(const std::string& path);
void HeadlessCancelFolder();
void HeadlessAnswerMessageBox(int answer);

struct HeadlessMessageBox {
  std::string text;
  std::string caption;
  UINT type = 0;
  bool owned = false;  // shown with a dialog as its owner
};
struct HeadlessOpenRequest {
  std::string title;  // empty: the platform's default
  std::vector<OpenFileFilter> filters;
  int filter_index = 0;
  std::string initial_folder;
};
const std::vector<HeadlessMessageBox>& HeadlessMessageBoxes();
const std::vector<HeadlessOpenRequest>& HeadlessOpenRequests();
const std::vector<std::string>& HeadlessFolderRequests();  // the browsers' titles

// The progress bar as it was shown after every change.
struct HeadlessProgress {
  int low = 0;
  int high = 0;
  int step = 0;
  int position = 0;
};
std::vector<HeadlessProgress> HeadlessProgressTrace(HWND bar);
void HeadlessClearProgressTrace();

// What a user does. HeadlessClick returns false when the control is disabled
// (the click reaches nothing).
bool HeadlessClick(HWND dialog, int id);
void HeadlessSelectItems(HWND dialog, int list_id, const std::vector<int>& selected);
void HeadlessDrop(HWND dialog, const std::vector<std::string>& names);
void HeadlessCloseBox(HWND dialog);
void HeadlessKeyCommand(HWND dialog, int command);  // IDOK for Enter, IDCANCEL for Esc

// Steps the modal loop of DialogBoxParamA runs, in order; the loop returns when
// the dialog has ended or the steps have run out.
void HeadlessQueueStep(std::function<void(HWND dialog)> step);
// How the last modal loop ended: true when by EndDialog.
bool HeadlessModalEndedByDialog();
