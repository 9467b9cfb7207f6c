// The GTK view of the dialog, in this process, on a private Xvfb server: the
// font's base units, every control in its template rectangle, and the list's
// selection kept exact when rows go.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dialog_template.h"
#include "app/main_dialog.h"
#include "app/resource.h"
#include "platform/win32_gtk.h"
#include "platform/win32_layer.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"
#include "tests/window/x_session.h"

namespace {

// Builds the real dialog on an X server and compares what GTK laid out with what the template and
// the Win32 messages say. The server is started once and shared by the tests through a static
// pointer, while each test gets its own dialog and zeroed global counters. Tests that need sources
// write tiny PCX files, post them as a drop and deliver the messages by hand. GTK works through
// its own event queue, so it is pumped after a change and before the widgets are measured.
class GtkViewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = std::make_unique<XSession>();
    // A server that did not start is not reported here; the assertion in SetUp then fails each
    // test with a message.
    if (session_->Ready()) session_->Export();
  }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(session_->Ready()) << "Xvfb did not start";
    ASSERT_TRUE(GtkViewAvailable());
    // These are globals of the dialog code and outlive a dialog, so the last test's values would
    // carry over.
    SourceCount = PaletteReady = FolderReady = 0;
    dialog_ = CreateDialogParamA(ProgramInstance(), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                 MainDialogProc, 0);
    ASSERT_NE(dialog_, nullptr);
    // Shown once the toplevel has its size.
    ASSERT_TRUE(WaitUntil(
        [&] {
          // No main loop runs in the test, so the wait itself has to handle the events that bring
          // the size. A width of 1 is GTK's size before layout.
          GtkPumpPending();
          int width = 0;
          int height = 0;
          return GtkDialogClientSize(dialog_, &width, &height) && width > 1;
        },
        30.0));
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no dialog yet.
    if (dialog_ != nullptr) DestroyWindow(dialog_);
  }

  static std::unique_ptr<XSession> session_;
  HWND dialog_ = nullptr;
};

std::unique_ptr<XSession> GtkViewTest::session_;

TEST_F(GtkViewTest, JapaneseFaceMapsToAnInstalledGothicWithWindowsBaseUnits) {
  EXPECT_EQ(GtkTemplateFontFamily(kMainDialogTemplate), "IPAPGothic");
  int base_x = 0;
  int base_y = 0;
  ASSERT_TRUE(GtkTemplateBaseUnits(kMainDialogTemplate, &base_x, &base_y));
  EXPECT_EQ(base_x, 7);
  EXPECT_EQ(base_y, 13);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(GtkDialogClientSize(dialog_, &width, &height));
  EXPECT_EQ(width, 390);
  EXPECT_EQ(height, 301);
}

TEST_F(GtkViewTest, EveryControlSitsInItsTemplateRectangle) {
  int base_x = 0;
  int base_y = 0;
  ASSERT_TRUE(GtkTemplateBaseUnits(kMainDialogTemplate, &base_x, &base_y));
  const DialogWindow* dialog = DialogOf(dialog_);
  // Controls and template entries are paired by index below, so unequal counts must stop the test
  // before the loop.
  ASSERT_EQ(static_cast<int>(dialog->controls.size()), kMainDialogTemplate.control_count);
  for (int i = 0; i < kMainDialogTemplate.control_count; ++i) {
    const DialogControlTemplate& entry = kMainDialogTemplate.controls[i];
    SCOPED_TRACE(std::string(entry.class_name) + " \"" + entry.text + "\"");
    RECT rect = {};
    ASSERT_TRUE(GtkControlRect(dialog->controls[i].get(), &rect));
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height: with 7 and 13, 40 units across are 70 pixels and 16 down are 26.
    const int left = DialogUnitsToPixels(entry.x, base_x, 4);
    const int top = DialogUnitsToPixels(entry.y, base_y, 8);
    EXPECT_EQ(rect.left, left);
    EXPECT_EQ(rect.top, top);
    EXPECT_EQ(rect.right - rect.left, DialogUnitsToPixels(entry.cx, base_x, 4));
    EXPECT_EQ(rect.bottom - rect.top, DialogUnitsToPixels(entry.cy, base_y, 8));
  }
}

TEST_F(GtkViewTest, TabFollowsTheTemplateOrderOfItsTabStops) {
  // Buttons take the focus only while enabled; with a source listed all of them are.
  ScopedTempDir temp;
  const std::string path = temp.File("a.pcx");
  WriteFileBytes(path, MakePcx8(1, 1, Bytes{1}, DistinctPalette()));
  PostDroppedFiles(*DialogOf(dialog_), {path});
  DeliverPostedMessages(*DialogOf(dialog_));
  // Setting the flags directly goes round the choosers, so the buttons have to be updated by hand.
  PaletteReady = FolderReady = 1;
  UpdateButtons(dialog_);
  GtkPumpPending();
  EXPECT_EQ(GtkTabOrder(dialog_),
            (std::vector<int>{IDC_SOURCE_LIST, IDC_PALETTE_SELECT, IDC_FOLDER_SELECT, IDC_START,
                              IDC_DELETE_LIST, IDC_CROP}));
}

TEST_F(GtkViewTest, DeletingSelectedRowsKeepsTheRestUnselected) {
  ScopedTempDir temp;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(temp.File("s" + std::to_string(i) + ".pcx"));
    WriteFileBytes(paths.back(), MakePcx8(1, 1, Bytes{1}, DistinctPalette()));
  }
  PostDroppedFiles(*DialogOf(dialog_), paths);
  DeliverPostedMessages(*DialogOf(dialog_));
  ASSERT_EQ(SourceCount, 5);
  GtkPumpPending();

  // The cursor sits on a selected row, so GTK would select a neighbour when it goes.
  HWND list = GetDlgItem(dialog_, IDC_SOURCE_LIST);
  GtkSelectRows(list, {1, 3});
  GtkPumpPending();
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  SendMessageA(GetDlgItem(dialog_, IDC_DELETE_LIST), BM_CLICK, 0, 0);
  GtkPumpPending();

  ASSERT_EQ(SourceCount, 3);
  std::vector<std::string> listed;
  for (const ListItem& item : WindowOf(list)->items) listed.push_back(item.text);
  EXPECT_EQ(listed, (std::vector<std::string>{paths[0], paths[2], paths[4]}));
  // Asked both of GTK and through the list message, as the two records of the selection could
  // drift apart.
  EXPECT_TRUE(GtkSelectedRows(list).empty());
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

bool Overlap(const RECT& a, const RECT& b) {
  // Right and bottom edges are exclusive: rows ending at 100 and a bar starting at 100 do not
  // overlap.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST_F(GtkViewTest, ScrollBarsStandBesideTheRowsNotOverThem) {
  ScopedTempDir temp;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    paths.push_back(temp.File("row" + std::to_string(i) + ".pcx"));
    WriteFileBytes(paths.back(), MakePcx8(1, 1, Bytes{1}, DistinctPalette()));
  }
  PostDroppedFiles(*DialogOf(dialog_), paths);
  DeliverPostedMessages(*DialogOf(dialog_));
  HWND list = GetDlgItem(dialog_, IDC_SOURCE_LIST);
  RECT rows = {};
  RECT horizontal = {};
  RECT vertical = {};
  // The 500-pixel column and twenty rows overflow the list both ways.
  ASSERT_TRUE(WaitUntil(
      [&] {
        GtkPumpPending();
        // Both bars must have an area first, because an empty rectangle at the origin overlaps
        // nothing and would pass the checks below.
        return GtkListAreas(list, &rows, &horizontal, &vertical) &&
               horizontal.right > horizontal.left && vertical.bottom > vertical.top;
      },
      30.0));
  EXPECT_FALSE(Overlap(rows, horizontal));
  EXPECT_FALSE(Overlap(rows, vertical));
}

TEST_F(GtkViewTest, PathTooWideForItsLabelHasItselfAsTooltip) {
  HWND label = GetDlgItem(dialog_, IDC_FOLDER_PATH);
  const std::string wide = "/home/ann/" + std::string(120, 'd') + "/sprites";
  SetWindowTextA(label, wide.c_str());
  EXPECT_EQ(GtkControlTooltip(label), wide);
  // A path that fits again must also take the old tooltip away.
  SetWindowTextA(label, "/tmp/out");
  EXPECT_EQ(GtkControlTooltip(label), "");
}

}  // namespace
