// The project's Win32 subset itself: what the dialog code relies on from each
// operation and message, on the headless presenter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "platform/win32_headless.h"
#include "testing/test_util.h"

namespace {

// A dialog procedure that records what reaches it.
std::vector<UINT> g_messages;
// Holds both dropped names and the markers written by the IDC_START branch, so its order shows
// which came first.
std::vector<std::string> g_dropped;
HWND g_dialog = nullptr;

// Returns TRUE for every message, telling the dialog manager that it was handled.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  g_messages.push_back(message);
  if (message == WM_DROPFILES) {
    auto drop = reinterpret_cast<HDROP>(wparam);
    char name[MAX_PATH];
    // Index 0xFFFFFFFF asks for the count, queried again on each pass, so the drop must stay
    // unreleased until the loop ends.
    for (UINT i = 0; i < DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
      DragQueryFileA(drop, i, name, MAX_PATH);
      g_dropped.emplace_back(name);
    }
    DragFinish(drop);
  }
  if (message == WM_COMMAND && LOWORD(wparam) == IDC_START) {
    // A drop posted while this handler runs waits until it has returned.
    PostDroppedFiles(*DialogOf(dialog), {"/late.pcx"});
    // If this nested call delivered the drop, RecordingProc would re-enter and add "/late.pcx"
    // before the marker is chosen.
    DeliverPostedMessages(*DialogOf(dialog));
    // The marker is judged by emptiness alone, so it is meaningful only for the first click after
    // SetUp has cleared the list.
    g_dropped.emplace_back(g_dropped.empty() ? "none yet" : "delivered too early");
  }
  return TRUE;
}

class Win32LayerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the dialog is created, because creation itself records WM_INITDIALOG;
    // clearing afterwards would lose the message the first test looks for.
    g_messages.clear();
    g_dropped.clear();
    HeadlessBegin();
    g_dialog = CreateDialogParamA(ProgramInstance(), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                  RecordingProc, 0);
    ASSERT_NE(g_dialog, nullptr);
  }
  // Runs even when the assertion in SetUp fails, so each HeadlessBegin gets its HeadlessEnd.
  void TearDown() override { HeadlessEnd(); }
};

TEST_F(Win32LayerTest, DialogStartsWithInitDialogAndUnknownTemplatesMakeNone) {
  EXPECT_EQ(CreateDialogParamA(ProgramInstance(), MAKEINTRESOURCEA(999), nullptr, RecordingProc, 0),
            nullptr);
  // Failure here is -1, not null as with CreateDialogParamA.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN), nullptr, RecordingProc, 0), -1);
  ASSERT_FALSE(g_messages.empty());
  // The front entry comes from the dialog made in SetUp; anything the two refused calls recorded
  // would come after it.
  EXPECT_EQ(g_messages.front(), static_cast<UINT>(WM_INITDIALOG));
}

TEST_F(Win32LayerTest, DropNamesAreCountedSizedAndCutToTheBuffer) {
  PostDroppedFiles(*DialogOf(g_dialog), {"/a/bcdef.pcx", "/x"});
  // Taken while the drop is still queued, so it can be queried directly before RecordingProc
  // receives and releases it.
  HDROP drop = DialogOf(g_dialog)->posted_drops.front();
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileA(drop, 0, nullptr, 0), 12u);  // length without the zero
  char small[5];
  // Five bytes hold four characters and the zero, and the result counts only the characters.
  EXPECT_EQ(DragQueryFileA(drop, 0, small, sizeof small), 4u);
  EXPECT_STREQ(small, "/a/b");
  // Two names have indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(DragQueryFileA(drop, 2, small, sizeof small), 0u);
  DeliverPostedMessages(*DialogOf(g_dialog));
  EXPECT_EQ(g_dropped, (std::vector<std::string>{"/a/bcdef.pcx", "/x"}));
  EXPECT_EQ(OutstandingDrops(), 0);
  EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u);  // released
}

TEST_F(Win32LayerTest, DropPostedDuringAHandlerArrivesAfterIt) {
  // SendMessageA returns only after the handler has finished, so the marker is already recorded on
  // the next line.
  SendMessageA(GetDlgItem(g_dialog, IDC_START), BM_CLICK, 0, 0);
  ASSERT_EQ(g_dropped, std::vector<std::string>{"none yet"});
  DeliverPostedMessages(*DialogOf(g_dialog));
  EXPECT_EQ(g_dropped, (std::vector<std::string>{"none yet", "/late.pcx"}));
}

TEST_F(Win32LayerTest, WindowTextIsKeptWholeAndCutOnlyOnReading) {
  HWND label = GetDlgItem(g_dialog, IDC_FOLDER_PATH);
  const std::string text(300, 'f');
  SetWindowTextA(label, text.c_str());
  EXPECT_EQ(GetWindowTextLengthA(label), 300);
  char buffer[260];
  // The 300 characters are cut to 259 plus the zero; the control's own text keeps its full length.
  EXPECT_EQ(GetWindowTextA(label, buffer, sizeof buffer), 259);
  EXPECT_EQ(std::strlen(buffer), 259u);
  // A null window must also empty the buffer, or the 259 characters from the previous read would
  // remain.
  EXPECT_EQ(GetWindowTextA(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(Win32LayerTest, ProgressClampsAndStartsOverPastItsEnd) {
  HWND bar = GetDlgItem(g_dialog, IDC_PROGRESS);
  SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 3));
  EXPECT_EQ(SendMessageA(bar, PBM_SETSTEP, 2, 0), 10);  // the default step
  EXPECT_EQ(SendMessageA(bar, PBM_STEPIT, 0, 0), 0);    // the previous position
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 2);
  SendMessageA(bar, PBM_STEPIT, 0, 0);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 1);  // 4 is past 3: (4 - 0) % 3
  // Setting a position clamps where stepping wraps: 99 becomes 3, while the wrapping rule would
  // give 99 % 3 = 0.
  SendMessageA(bar, PBM_SETPOS, 99, 0);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
  // Returns the old range, low 0 and high 3, and pulls the position from 3 down to the new maximum
  // of 0.
  EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 0)), MAKELONG(0, 3));
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);
  // With an empty range the span is 0, so the wrap must not take a remainder by it; the position
  // stays at 0.
  SendMessageA(bar, PBM_STEPIT, 0, 0);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);
}

TEST_F(Win32LayerTest, ListItemsInsertFindAndDelete) {
  HWND list = GetDlgItem(g_dialog, IDC_SOURCE_LIST);
  char text[] = "x";
  LVITEMA item = {};
  item.mask = LVIF_TEXT;
  item.pszText = text;
  for (int i = 0; i < 3; ++i) {
    item.iItem = 100;  // past the end: appended
    // One buffer is rewritten for each row, giving "a", "b" and "c" at indexes 0 to 2.
    text[0] = static_cast<char>('a' + i);
    EXPECT_EQ(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), i);
  }
  LVITEMA state = {};
  state.stateMask = LVIS_SELECTED;
  state.state = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  SendMessageA(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
  // The search begins after the given index, so -1 includes row 0, while starting from 0 skips it
  // and finds 2.
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, 0, LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, 2, LVNI_SELECTED), -1);
  // Removing "a" moves the others up: "b" becomes row 0 and "c" row 1, which is why row 1 reads
  // "c" below.
  EXPECT_EQ(SendMessageA(list, LVM_DELETEITEM, 0, 0), TRUE);
  EXPECT_EQ(SendMessageA(list, LVM_DELETEITEM, 5, 0), FALSE);

  char read[4] = "zzz";
  LVITEMA get = {};
  get.pszText = read;
  get.cchTextMax = sizeof read;
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&get)), 1);
  EXPECT_STREQ(read, "c");
  // A row that does not exist yields length 0 and clears the "c" left by the previous read.
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 7, reinterpret_cast<LPARAM>(&get)), 0);
  EXPECT_STREQ(read, "");
}

TEST_F(Win32LayerTest, OpenDialogRefusesWhatDoesNotFitOrExist) {
  ScopedTempDir temp;
  const std::string path = temp.File("palette.act");
  WriteFileBytes(path, Bytes(768));
  char buffer[MAX_PATH] = "*.act";
  OPENFILENAMEA request = {};
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.lpstrFile = buffer;
  request.nMaxFile = MAX_PATH;
  request.Flags = OFN_FILEMUSTEXIST;

  HeadlessAnswerOpenFile(path);
  ASSERT_EQ(GetOpenFileNameA(&request), TRUE);
  EXPECT_EQ(buffer, path);
  EXPECT_STREQ(buffer + request.nFileOffset, "palette.act");

  // OFN_FILEMUSTEXIST is set, so an answer naming a file that was not created is refused.
  HeadlessAnswerOpenFile(temp.File("missing.act"));
  EXPECT_EQ(GetOpenFileNameA(&request), FALSE);
  HeadlessAnswerOpenFile(path);
  request.nMaxFile = static_cast<DWORD>(path.size());  // no room for the zero
  EXPECT_EQ(GetOpenFileNameA(&request), FALSE);
  request.nMaxFile = MAX_PATH;
  request.lStructSize = 12;
  EXPECT_EQ(GetOpenFileNameA(&request), FALSE);
  // The accepted, missing and too-long answers each count as a request; the one with a structure
  // size of 12 does not.
  EXPECT_EQ(HeadlessOpenRequests().size(), 3u);  // the bad record never opened a dialog
}

TEST_F(Win32LayerTest, FolderWithoutRoomForItsPathGivesAnEmptyPath) {
  char name[MAX_PATH] = {};
  BROWSEINFOA request = {};
  request.pszDisplayName = name;
  // "/tmp/" and 300 letters make 305 characters, more than the 260 of MAX_PATH. Browsing still
  // succeeds; only the conversion to a path fails.
  HeadlessAnswerFolder("/tmp/" + std::string(300, 'd'));
  PIDLIST_ABSOLUTE items = SHBrowseForFolderA(&request);
  ASSERT_NE(items, nullptr);
  char path[MAX_PATH] = "stale";
  EXPECT_EQ(SHGetPathFromIDListA(items, path), FALSE);
  EXPECT_STREQ(path, "");
  // The caller owns the returned item list and must free it even though the conversion failed.
  CoTaskMemFree(items);
  EXPECT_EQ(OutstandingItemLists(), 0);
  HeadlessCancelFolder();
  EXPECT_EQ(SHBrowseForFolderA(&request), nullptr);
}

}  // namespace
