// The real window, started as a user starts it, on a private Xvfb server and
// driven from outside: xdotool for the mouse and keys, the project's drag
// source for drops, screenshots for what the window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dialog_template.h"
#include "app/resource.h"
#include "platform/win32_gtk.h"
#include "platform/win32_layer.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"
#include "tests/window/x_session.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Quorvane for Windows ver0.063 Proto Type";
// The caption of the message at the end of a run.
constexpr const char* kRunMessage = "^Quorvane for Windows$";
constexpr double kWindowSeconds = 30.0;
// Where the drag source sits, clear of the dialog at the screen's origin.
constexpr int kSourceX = 600;
constexpr int kSourceY = 100;

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

int Luminance(const std::uint8_t* pixel) { return (pixel[0] * 3 + pixel[1] * 6 + pixel[2]) / 10; }

// An enabled button's label is drawn dark; a disabled one's is grey.
bool LooksEnabled(const Screenshot& shot, const PixelRect& rect) {
  int darkest = 255;
  for (int y = rect.y + 4; y < rect.y + rect.height - 4; ++y) {
    for (int x = rect.x + 4; x < rect.x + rect.width - 4; ++x)
      darkest = std::min(darkest, Luminance(shot.At(x, y)));
  }
  return darkest < 100;
}

// The share of the bar's middle row drawn in the fill colour (blue).
double FilledShare(const Screenshot& shot, const PixelRect& rect) {
  const int y = rect.y + rect.height / 2;
  int filled = 0;
  int inside = 0;
  for (int x = rect.x + 2; x < rect.x + rect.width - 2; ++x) {
    const std::uint8_t* pixel = shot.At(x, y);
    if (pixel[2] > 150 && pixel[2] > pixel[0] + 60) ++filled;
    ++inside;
  }
  return inside > 0 ? static_cast<double>(filled) / inside : 0.0;
}

Bytes BmpOfNoise(int side) {
  BmpLayout layout;
  layout.width = side;
  layout.height = side;
  layout.bits = 24;
  layout.pixels.resize(static_cast<std::size_t>(side) * side * 3);
  std::uint32_t state = 12345;
  for (auto& byte : layout.pixels) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return MakeBmp(layout);
}

class WindowGuiTest : public testing::Test {
 protected:
  void Start(bool window_manager) {
    session_ = std::make_unique<XSession>(window_manager);
    ASSERT_TRUE(session_->Ready()) << "Xvfb did not start";
    session_->Export();
    ASSERT_TRUE(GtkTemplateBaseUnits(kMainDialogTemplate, &base_x_, &base_y_));
    log_ = temp_.File("quorvane.log");
    app_ = session_->Spawn({QUORVANE_APP_PATH}, temp_.path().string(), log_);
    window_ = session_->WaitForWindow(std::string("^") + kTitle + "$", kWindowSeconds);
    ASSERT_FALSE(window_.empty()) << "the window did not appear";
    // The client area's place on the screen (a window manager's frame moves it).
    std::string geometry;
    session_->Shell("xwininfo -id " + window_, &geometry);
    origin_x_ = ShellValue(geometry, "Absolute upper-left X:");
    origin_y_ = ShellValue(geometry, "Absolute upper-left Y:");
    // Painted once a screenshot shows the list's white area.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const Screenshot shot = session_->Capture();
          const PixelRect list = Rect(IDC_SOURCE_LIST);
          return shot.Valid() &&
                 Luminance(shot.At(list.x + list.width / 2, list.y + list.height / 2)) > 240;
        },
        kWindowSeconds));
  }

  void TearDown() override {
    StopProcess(app_);
    session_.reset();
  }

  // The number after label in text, or 0.
  static int ShellValue(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + label.size()));
  }

  // The control's rectangle on the screen, from its template entry.
  PixelRect Rect(int id) const {
    for (int i = 0; i < kMainDialogTemplate.control_count; ++i) {
      const DialogControlTemplate& entry = kMainDialogTemplate.controls[i];
      if (entry.id != id) continue;
      return {origin_x_ + DialogUnitsToPixels(entry.x, base_x_, 4),
              origin_y_ + DialogUnitsToPixels(entry.y, base_y_, 8),
              DialogUnitsToPixels(entry.cx, base_x_, 4), DialogUnitsToPixels(entry.cy, base_y_, 8)};
    }
    return {};
  }

  void Click(int id) const {
    const PixelRect rect = Rect(id);
    session_->Shell("xdotool mousemove " + std::to_string(rect.x + rect.width / 2) + " " +
                    std::to_string(rect.y + rect.height / 2) + " click 1");
  }

  bool Enabled(int id) const { return LooksEnabled(session_->Capture(), Rect(id)); }

  // Whether the log file holds text.
  static bool LogHas(const std::string& log, const std::string& text) {
    const Bytes bytes = ReadFileBytes(log);
    return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
  }

  // Presses the button that opens the chooser titled title, then types path
  // into it as a user does with Ctrl+L. A click while the previous handler is
  // still finishing is dropped, so the press is repeated until it opens.
  void Choose(int button, const std::string& title, const std::string& path) const {
    std::string chooser;
    for (int attempt = 0; attempt < 5 && chooser.empty(); ++attempt) {
      Click(button);
      chooser = session_->WaitForWindow("^" + title + "$", kWindowSeconds / 3);
    }
    ASSERT_FALSE(chooser.empty()) << title << " did not open";
    // It fits the 1024 x 768 screen with room to spare, wholly on it, once
    // the size it is given when shown has reached the server.
    std::string geometry;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    auto fits = [&] {
      session_->Shell("xwininfo -id " + chooser, &geometry);
      x = ShellValue(geometry, "Absolute upper-left X:");
      y = ShellValue(geometry, "Absolute upper-left Y:");
      width = ShellValue(geometry, "Width:");
      height = ShellValue(geometry, "Height:");
      return width > 0 && width <= 1024 * 4 / 5 && height <= 768 * 4 / 5 && x >= 0 && y >= 0 &&
             x + width <= 1024 && y + height <= 768;
    };
    EXPECT_TRUE(WaitUntil(fits, kWindowSeconds)) << geometry;
    // Keys go to the window with the input focus and GTK takes them in order:
    // once the chooser has it, Ctrl+L and the path need no pauses.
    session_->Shell("xdotool windowfocus --sync " + chooser + " key ctrl+l type --delay 10 " +
                    ShellQuote(path));
    // Then its accept button, in the bottom right corner. The first click may
    // only close the name completion's popup, so it is clicked until the
    // chooser has gone; the corner lies clear of the dialog, so a click made
    // as it goes reaches the bare screen.
    const std::string accept =
        std::to_string(x + width - 49) + " " + std::to_string(y + height - 24);
    bool closed = false;
    for (int attempt = 0; attempt < 6 && !closed; ++attempt) {
      session_->Shell("xdotool mousemove " + accept + " click 1");
      closed =
          WaitUntil([&] { return !session_->WindowExists("^" + title + "$"); }, kWindowSeconds / 6);
    }
    ASSERT_TRUE(closed) << title << " did not close";
  }

  // Drags names from the drag source onto the list and lets go. A drag the
  // list did not take in (the drag source says so) is made again.
  void Drop(const std::vector<std::string>& names) const {
    int status = -1;
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(DragOnce(names, &status));
    }
    EXPECT_EQ(status, 0) << "the drop was not taken";
  }

  void DragOnce(const std::vector<std::string>& names, int* status) const {
    const std::string log = temp_.File("drag.log");
    fs::remove(log);
    std::vector<std::string> argv = {DRAG_SOURCE_PATH, std::to_string(kSourceX),
                                     std::to_string(kSourceY)};
    argv.insert(argv.end(), names.begin(), names.end());
    const pid_t source = session_->Spawn(argv, temp_.path().string(), log);
    ASSERT_TRUE(WaitUntil([&] { return LogHas(log, "ready"); }, kWindowSeconds));
    // Press on the source and move past GTK's drag threshold; the drag has
    // begun once the source says so.
    session_->Shell("xdotool mousemove " + std::to_string(kSourceX + 40) + " " +
                    std::to_string(kSourceY + 40) + " mousedown 1 mousemove_relative 20 20");
    ASSERT_TRUE(WaitUntil([&] { return LogHas(log, "drag began"); }, kWindowSeconds))
        << "the drag did not begin";
    const PixelRect list = Rect(IDC_SOURCE_LIST);
    const int to_x = list.x + list.width / 2;
    const int to_y = list.y + list.height / 2;
    std::string moves = "xdotool";
    for (int step = 1; step <= 8; ++step) {
      const int x = kSourceX + 60 + (to_x - kSourceX - 60) * step / 8;
      const int y = kSourceY + 60 + (to_y - kSourceY - 60) * step / 8;
      moves += " mousemove " + std::to_string(x) + " " + std::to_string(y);
    }
    session_->Shell(moves);
    // Let go once the list has answered that it takes the files; a button
    // released before that ends the drag without a drop.
    WaitUntil([&] { return LogHas(log, "drag accepted"); }, kWindowSeconds);
    session_->Shell("xdotool mouseup 1");
    *status = WaitForExit(source, kWindowSeconds);
  }

  // Presses key on the question until it is gone: a key that reaches the
  // box before it has settled its focus is lost.
  bool Answer(const std::string& question, const std::string& key) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      session_->Shell("xdotool windowactivate --sync " + question + " key " + key);
      if (WaitUntil([&] { return !session_->WindowExists("^Exit\\?$"); }, kWindowSeconds / 5))
        return true;
    }
    return false;
  }

  // The message at the end of a run: it shows, and Return (its OK) closes it.
  // Without a window manager the box is given the focus directly.
  void CloseRunMessage() const {
    const std::string box = session_->WaitForWindow(kRunMessage, kWindowSeconds);
    ASSERT_FALSE(box.empty()) << "no message at the end of the run";
    bool closed = false;
    for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
      session_->Shell("xdotool windowfocus --sync " + box + " key Return");
      closed = WaitUntil([&] { return !session_->WindowExists(kRunMessage); }, kWindowSeconds / 5);
    }
    ASSERT_TRUE(closed) << "Return did not close the message";
  }

  int OutputCount(const std::string& folder) const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      count += entry.path().extension() == ".pcx";
    return count;
  }

  ScopedTempDir temp_;
  std::unique_ptr<XSession> session_;
  pid_t app_ = -1;
  std::string log_;
  std::string window_;
  int base_x_ = 0;
  int base_y_ = 0;
  int origin_x_ = 0;
  int origin_y_ = 0;
};

TEST_F(WindowGuiTest, TakesClicksAndDropsAndShowsTheRunOnItsBar) {
  const std::string act = temp_.File("palette.act");
  WriteFileBytes(act, Bytes(768, 0));
  const std::string out = temp_.File("out");
  fs::create_directory(out);
  std::vector<std::string> pictures;
  for (int i = 0; i < 3; ++i) {
    pictures.push_back(temp_.File("pic" + std::to_string(i) + ".bmp"));
    WriteFileBytes(pictures.back(), BmpOfNoise(16));
  }
  ASSERT_NO_FATAL_FAILURE(Start(false));

  std::string name;
  session_->Shell("xdotool getwindowname " + window_, &name);
  EXPECT_EQ(name, std::string(kTitle) + "\n");
  EXPECT_FALSE(Enabled(IDC_DELETE_LIST));
  EXPECT_FALSE(Enabled(IDC_START));

  // A click reaches its handler: the palette button opens the file chooser.
  ASSERT_NO_FATAL_FAILURE(Choose(IDC_PALETTE_SELECT, "Open", act));
  ASSERT_NO_FATAL_FAILURE(Choose(IDC_FOLDER_SELECT, "Select Output Folder", out));
  EXPECT_FALSE(Enabled(IDC_START));

  // A real drop: three pictures and the palette, which is no picture.
  std::vector<std::string> dropped = pictures;
  dropped.push_back(act);
  ASSERT_NO_FATAL_FAILURE(Drop(dropped));
  ASSERT_TRUE(WaitUntil([&] { return Enabled(IDC_START); }, kWindowSeconds));
  EXPECT_TRUE(Enabled(IDC_DELETE_LIST));
  // A click while the drop is still being taken in is dropped: press again
  // until the run has written its outputs.
  for (int attempt = 0; attempt < 6 && OutputCount(out) < 3; ++attempt) {
    Click(IDC_START);
    WaitUntil([&] { return OutputCount(out) == 3; }, kWindowSeconds / 3);
  }
  ASSERT_EQ(OutputCount(out), 3);
  EXPECT_FALSE(fs::exists(out + "/palette.pcx"));
  // The palette is all black: the pictures' colours are not in it.
  ASSERT_NO_FATAL_FAILURE(CloseRunMessage());

  // Many sources: the bar is seen part-filled during the run, and a click on
  // the palette button then is dropped, not replayed afterwards.
  const std::string big = temp_.File("big.bmp");
  WriteFileBytes(big, BmpOfNoise(1024));
  const std::string many = temp_.File("many");
  fs::create_directory(many);
  std::vector<std::string> copies;
  for (int i = 0; i < 150; ++i) {
    copies.push_back(many + "/copy" + std::to_string(i) + ".bmp");
    fs::create_hard_link(big, copies.back());
  }
  ASSERT_NO_FATAL_FAILURE(Drop(copies));
  const PixelRect bar = Rect(IDC_PROGRESS);
  // A click while the drop is still being taken in is dropped: press again
  // until the run has begun.
  const int earlier = OutputCount(out);
  bool started = false;
  for (int attempt = 0; attempt < 6 && !started; ++attempt) {
    Click(IDC_START);
    started = WaitUntil([&] { return OutputCount(out) > earlier; }, kWindowSeconds / 3);
  }
  ASSERT_TRUE(started) << "the run did not begin";
  bool part_filled = false;
  const int total = 3 + static_cast<int>(copies.size());
  WaitUntil(
      [&] {
        const double share = FilledShare(session_->Capture(), bar);
        if (!part_filled && share > 0.02 && share < 0.98) {
          part_filled = true;
          Click(IDC_PALETTE_SELECT);
        }
        return OutputCount(out) == total;
      },
      120.0);
  EXPECT_TRUE(part_filled) << "the bar was never seen part-filled";
  ASSERT_EQ(OutputCount(out), total);
  ASSERT_NO_FATAL_FAILURE(CloseRunMessage());
  EXPECT_TRUE(
      WaitUntil([&] { return FilledShare(session_->Capture(), bar) == 0.0; }, kWindowSeconds))
      << "the bar is not empty after the run";
  EXPECT_FALSE(WaitUntil([&] { return session_->WindowExists("^Open$"); }, 2.0))
      << "a click made during the run was replayed";
}

TEST_F(WindowGuiTest, CloseBoxAsksAndOnlyYesEndsWithExitCodeZero) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  std::string hints;
  session_->Shell("xprop -id " + window_ + " WM_NORMAL_HINTS", &hints);
  EXPECT_NE(hints.find("minimum size: 390 by 301"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 390 by 301"), std::string::npos) << hints;

  // Alt+F4 is the window manager's close: WM_CLOSE, then the question. A key
  // pressed before the window manager has settled its focus is lost: press
  // again until the question shows.
  auto ask_to_close = [&] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      session_->Shell("xdotool windowactivate --sync " + window_ + " && xdotool key alt+F4");
      std::string found = session_->WaitForWindow("^Exit\\?$", kWindowSeconds / 5);
      if (!found.empty()) return found;
    }
    return std::string();
  };
  std::string question = ask_to_close();
  ASSERT_FALSE(question.empty());
  ASSERT_TRUE(Answer(question, "alt+n"));
  EXPECT_FALSE(WaitUntil([&] { return !StillRunning(app_); }, 1.0)) << "No ended the program";
  EXPECT_TRUE(session_->WindowExists(std::string("^") + kTitle + "$"));

  question = ask_to_close();
  ASSERT_FALSE(question.empty());
  ASSERT_TRUE(Answer(question, "alt+y"));
  EXPECT_EQ(WaitForExit(app_, kWindowSeconds), 0);
  app_ = -1;
}

}  // namespace
