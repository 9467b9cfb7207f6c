// The main dialog and its source list, driven through the headless presenter:
// the same dialog procedure and control state as the real window, with
// scripted answers for the choosers and the message box.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "convert/job.h"
#include "formats/diagnostics.h"
#include "platform/win32_headless.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

namespace fs = std::filesystem;

namespace {

// Entry i is (i, 255 - i, i / 2), so entry 0 is (0, 255, 0) and entry 255 is (255, 0, 127). Red
// rises while green falls, so a palette loaded without the reversal, or with its channels swapped,
// gives different bytes at both ends.
Palette ActEntries() {
  Palette act{};
  for (int i = 0; i < 256; ++i) {
    act[i * 3] = static_cast<std::uint8_t>(i);
    act[i * 3 + 1] = static_cast<std::uint8_t>(255 - i);
    act[i * 3 + 2] = static_cast<std::uint8_t>(i / 2);
  }
  return act;
}

// The entries of ActEntries in file order, cut or padded to size. 768 gives the plain palette, 767
// drops the last blue byte, and 769 adds one byte of 7 behind it.
Bytes ActFile(std::size_t size) {
  const Palette act = ActEntries();
  Bytes bytes(act.begin(), act.end());
  bytes.resize(size, 7);
  return bytes;
}

// The ACT file that loads as palette: entries in reversed order.
Bytes ActFor(const Palette& palette) {
  Bytes bytes(kPaletteBytes);
  for (int i = 0; i < 256; ++i) {
    // Colour i goes to file entry 255 - i, so index 0 lands at bytes 765 to 767. The reversal
    // undoes itself: when the loader reverses the file again, palette comes back index for index.
    // The order of the three channels inside an entry stays.
    for (int c = 0; c < 3; ++c) bytes[(255 - i) * 3 + c] = palette[i * 3 + c];
  }
  return bytes;
}

// A 4 x 3 picture with a one-pixel border of index 0 around colour 5.
Bytes SmallPcx() {
  // Row by row at 4 pixels a row, positions 5 and 6 are (1,1) and (2,1), the whole inside of the
  // border. Cropping therefore leaves a width of 2, which the engine comparison below relies on.
  Bytes indices(12, 0);
  indices[5] = 5;
  indices[6] = 5;
  return MakePcx8(4, 3, indices, DistinctPalette());
}

// A 3 x 2 picture of a single colour. With 8 bits it is six pixels of index 1 in DistinctPalette;
// any other depth gets six pixels of three bytes, each 9. The runs that report missing colours
// count on exactly these six pixels of (9, 9, 9), so a change of size or colour here changes their
// expected messages.
Bytes SmallBmp(int bits) {
  BmpLayout layout;
  layout.width = 3;
  layout.height = 2;
  layout.bits = bits;
  if (bits == 8) {
    layout.pixels = Bytes(6, 1);
    layout.palette = DistinctPalette();
  } else {
    layout.pixels = Bytes(6 * 3, 9);
  }
  return MakeBmp(layout);
}

// Gives each test its own headless session, a live main dialog and a temporary folder with an
// empty output folder in it. The helpers act through the controls, as a user would, and read the
// results back from them. What the dialog keeps outside its controls is in globals, which the
// tests read directly.
class MainDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so they are cleared before the dialog is created. A flag or
    // palette left by an earlier test would otherwise show up in the checks of enabled buttons and
    // of an empty WorkingPalette.
    SourceCount = 0;
    PaletteReady = 0;
    FolderReady = 0;
    WorkingPalette = {};
    HeadlessBegin();
    // Created modeless, so the call returns with the dialog alive and the test can drive it step
    // by step. The modal route is covered by the WinMain test at the end.
    dialog_ = CreateDialogParamA(ProgramInstance(), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                 MainDialogProc, 0);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use dialog_
    // without checking it again. TearDown still runs and ends the headless session.
    ASSERT_NE(dialog_, nullptr);
    out_ = temp_.File("out");
    fs::create_directory(out_);
  }
  void TearDown() override { HeadlessEnd(); }

  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  // GetWindowTextA cuts a longer text at the buffer's end, so 1024 bytes leaves room for the
  // folder label of more than 200 bytes that one test compares whole.
  std::string Text(int id) const {
    char text[1024] = {};
    GetWindowTextA(Item(id), text, sizeof text);
    return text;
  }
  // Reads the paths out of the list control and not from SourceCount. Tests that check both
  // therefore notice when the control and the counter drift apart.
  std::vector<std::string> Listed() const {
    std::vector<std::string> items;
    const auto count =
        static_cast<int>(SendMessageA(Item(IDC_SOURCE_LIST), LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[kPathBufferSize] = {};
      // Zeroed so that iSubItem is 0, the column the text is fetched from. The message takes the
      // buffer and its size from this structure, so both have to be set before each send.
      LVITEMA item = {};
      item.pszText = text;
      item.cchTextMax = kPathBufferSize;
      SendMessageA(Item(IDC_SOURCE_LIST), LVM_GETITEMTEXTA, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&item));
      items.emplace_back(text);
    }
    return items;
  }
  // Writes the bytes under the temporary folder and returns the full path, ready to be dropped or
  // chosen. Using a name twice in one test replaces the first file.
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string path = temp_.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  // The answer has to be in place before the click, because the click runs the dialog's handler,
  // which opens the chooser. A failed ASSERT here leaves only this helper; the calling test goes
  // on and fails at its own checks.
  void ChoosePalette(const std::string& path) {
    HeadlessAnswerOpenFile(path);
    ASSERT_TRUE(HeadlessClick(dialog_, IDC_PALETTE_SELECT));
  }
  // Works like ChoosePalette, with the answer given first and the click second, but for the folder
  // chooser. The path is passed on as it is, so a test can choose any folder, even the one that
  // holds the sources.
  void ChooseFolder(const std::string& path) {
    HeadlessAnswerFolder(path);
    ASSERT_TRUE(HeadlessClick(dialog_, IDC_FOLDER_SELECT));
  }
  // Positions the bar took, without repeats.
  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (const HeadlessProgress& shown : HeadlessProgressTrace(Item(IDC_PROGRESS))) {
      // Only neighbours that are equal are merged: 0, 0, 1, 1, 2, 0 becomes 0, 1, 2, 0. The return
      // to 0 at the end stays visible, and a step that was left out shows as a gap.
      if (positions.empty() || positions.back() != shown.position)
        positions.push_back(shown.position);
    }
    return positions;
  }

  // Removed with the fixture, after TearDown has ended the headless session. The output folder
  // lies inside it, so the converted files go with it too.
  ScopedTempDir temp_;
  std::string out_;
  HWND dialog_ = nullptr;
};

TEST_F(MainDialogTest, StartsWithBothActionButtonsDisabledAndNothingChosen) {
  EXPECT_FALSE(Enabled(IDC_DELETE_LIST));
  EXPECT_FALSE(Enabled(IDC_START));
  EXPECT_TRUE(Enabled(IDC_PALETTE_SELECT));
  EXPECT_TRUE(Enabled(IDC_FOLDER_SELECT));
  EXPECT_EQ(Text(IDC_PALETTE_PATH), "Not Selected");
  EXPECT_EQ(Text(IDC_FOLDER_PATH), "Not Selected");
  // The cast is for the comparison alone: IsDlgButtonChecked returns an unsigned value, while the
  // BST constants are plain ints, and mixing them draws a sign warning.
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_CROP), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(SourceCount, 0);
  char title[128] = {};
  GetWindowTextA(dialog_, title, sizeof title);
  EXPECT_STREQ(title, "Quorvane for Windows ver0.063 Proto Type");
}

// One row of the rule for the two buttons. Delete needs a listed source and nothing else; Start
// needs a source, a palette and a folder together. The rows with a source go through each choice
// of palette and folder, so a missing part shows on its own.
struct EnablingCase {
  const char* name;
  bool listed;
  bool palette;
  bool folder;
  bool deleteEnabled;
  bool startEnabled;
};

// googletest finds this overload by the argument's type and prints the case's name in a failure,
// where it would otherwise dump the raw bytes of the struct. The same holds for the other PrintTo
// functions below.
void PrintTo(const EnablingCase& c, std::ostream* os) { *os << c.name; }

class EnablingTest : public MainDialogTest, public testing::WithParamInterface<EnablingCase> {};

TEST_P(EnablingTest, FollowsListPaletteAndFolder) {
  const EnablingCase& c = GetParam();
  if (c.palette) ChoosePalette(File("p.act", ActFile(768)));
  if (c.folder) ChooseFolder(out_);
  // The source comes last, after the palette and the folder, so in the full case it is the drop
  // that has to switch Start on.
  if (c.listed) HeadlessDrop(dialog_, {File("a.pcx", SmallPcx())});
  EXPECT_EQ(Enabled(IDC_DELETE_LIST), c.deleteEnabled);
  EXPECT_EQ(Enabled(IDC_START), c.startEnabled);
}

// The last argument turns each case's name into the end of the test's name. googletest accepts
// only letters, digits and underscores there, and the names have to differ within one
// instantiation. This goes for every name in the tables below as well.
INSTANTIATE_TEST_SUITE_P(
    Rule, EnablingTest,
    testing::Values(EnablingCase{"Nothing", false, false, false, false, false},
                    EnablingCase{"PaletteAndFolderNoSource", false, true, true, false, false},
                    EnablingCase{"SourceOnly", true, false, false, true, false},
                    EnablingCase{"SourceAndPalette", true, true, false, true, false},
                    EnablingCase{"SourceAndFolder", true, false, true, true, false},
                    EnablingCase{"Everything", true, true, true, true, true}),
    [](const testing::TestParamInfo<EnablingCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, FirstSourceEnablesBothButtonsAtOnce) {
  ChoosePalette(File("p.act", ActFile(768)));
  ChooseFolder(out_);
  // Palette and folder are both chosen by now, so this shows that the missing source alone keeps
  // Start off. Without it the checks after the drop could pass with a button that was on all
  // along.
  ASSERT_FALSE(Enabled(IDC_START));
  HeadlessDrop(dialog_, {File("a.pcx", SmallPcx())});
  EXPECT_TRUE(Enabled(IDC_DELETE_LIST));
  EXPECT_TRUE(Enabled(IDC_START));
}

TEST_F(MainDialogTest, PaletteOfExactly768BytesLoadsInReversedOrder) {
  const std::string path = File("p.act", ActFile(768));
  ChoosePalette(path);
  EXPECT_EQ(Text(IDC_PALETTE_PATH), path);
  EXPECT_EQ(PaletteReady, 1);
  // Index i holds file entry 255 - i.
  const Palette act = ActEntries();
  // Both lines compare with 255: the red of file entry 255 and the green of file entry 0. A load
  // without the reversal would leave 0 in each of the two places.
  EXPECT_EQ(WorkingPalette[0], act[255 * 3]);
  EXPECT_EQ(WorkingPalette[255 * 3 + 1], act[1]);

  ASSERT_EQ(HeadlessOpenRequests().size(), 1u);
  const HeadlessOpenRequest& request = HeadlessOpenRequests()[0];
  ASSERT_EQ(request.filters.size(), 3u);
  EXPECT_EQ(request.filters[0].name, "ACT File");
  EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.act"});
  EXPECT_EQ(request.filters[1].patterns, std::vector<std::string>{"*.gpl"});
  EXPECT_EQ(request.filters[2].patterns, std::vector<std::string>{"*.pal"});
  // Filter indices in the open dialog count from 1, so this is the ACT filter at filters[0] above.
  EXPECT_EQ(request.filter_index, 1);
  EXPECT_EQ(request.initial_folder, fs::current_path().string());
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A 772-byte ACT: the 768 bytes, then the colour count and the transparent
// index, big-endian.
Bytes ActCounted(int count, int transparent) {
  // The high byte goes first: a count of 256 becomes 01 00, and a transparent index of 0xFFFF
  // becomes FF FF. Four bytes behind 768 give the 772 that the loader accepts as a size, so a bad
  // count is refused for its value and not for the length of the file.
  Bytes bytes = ActFile(768);
  for (const int value : {count, transparent}) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return bytes;
}

// The palette files of the command line, through the palette button.
struct PaletteFileCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The bytes are made only
  // when the test runs, not when the table is built.
  Bytes (*make)();
  // Indices 0 and 2 once loaded.
  std::array<std::uint8_t, 3> first;
  // Index 2 tells more than index 1 would: it is the first index that a two-colour palette has to
  // fill in, the last one of a three-colour palette, and for an ACT file it shows the reversal
  // going on past index 0.
  std::array<std::uint8_t, 3> third;
};

void PrintTo(const PaletteFileCase& c, std::ostream* os) { *os << c.name; }

class PaletteFileTest : public MainDialogTest,
                        public testing::WithParamInterface<PaletteFileCase> {};

TEST_P(PaletteFileTest, LoadsAsTheCommandLineLoadsIt) {
  const PaletteFileCase& c = GetParam();
  // The name has no extension, so the loader has to tell the kind from the bytes; neither the name
  // nor the chooser's filter can help it.
  const std::string path = File("palette", c.make());
  ChoosePalette(path);
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
  EXPECT_EQ(Text(IDC_PALETTE_PATH), path);
  EXPECT_EQ(PaletteReady, 1);
  // The extra brackets keep the macro from taking the commas between the braces as separators of
  // its own arguments. Indices 0 and 2 start at bytes 0 and 6, three bytes to a colour.
  EXPECT_EQ((std::array<std::uint8_t, 3>{WorkingPalette[0], WorkingPalette[1], WorkingPalette[2]}),
            c.first);
  EXPECT_EQ((std::array<std::uint8_t, 3>{WorkingPalette[6], WorkingPalette[7], WorkingPalette[8]}),
            c.third);
}

// ActEntries reversed: index i is entry 255 - i, (255 - i, i, (255 - i) / 2).
INSTANTIATE_TEST_SUITE_P(
    Kinds, PaletteFileTest,
    testing::Values(
        PaletteFileCase{"Act768", [] { return ActFile(768); }, {255, 0, 127}, {253, 2, 126}},
        PaletteFileCase{
            "Act772", [] { return ActCounted(256, 0xFFFF); }, {255, 0, 127}, {253, 2, 126}},
        // Two colours: the rest take index 0's colour.
        PaletteFileCase{"Gimp",
                        [] {
                          // Takes in what a GIMP file may hold besides colours: a name line, a
                          // comment, an empty line, leading blanks and a colour's name. Unlike an
                          // ACT file, a text palette is not reversed, so the first colour line is
                          // index 0.
                          return TextBytes(
                              "GIMP Palette\nName: x\n# comment\n\n 10 20 30 first\n40 50 60\n");
                        },
                        {10, 20, 30},
                        {10, 20, 30}},
        PaletteFileCase{
            "Jasc",
            [] { return TextBytes("JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n"); },
            {1, 2, 3},
            {7, 8, 9}}),
    [](const testing::TestParamInfo<PaletteFileCase>& info) { return info.param.name; });

// A file the loader refuses: a message with the reason; the earlier palette,
// its label and the flag stay.
struct RefusedPaletteCase {
  const char* name;
  Bytes (*make)();
  // The end of the message only. The test puts the fixed sentence, the file's path and a colon in
  // front of it, so the wording here has to match to the letter.
  std::string reason;
};

void PrintTo(const RefusedPaletteCase& c, std::ostream* os) { *os << c.name; }

class RefusedPaletteTest : public MainDialogTest,
                           public testing::WithParamInterface<RefusedPaletteCase> {};

// The reason shared by files whose size or first line fits no known kind. Only the byte count
// changes; an empty file reads "0 bytes: not a palette" and so on.
std::string NotAPalette(int bytes) {
  return std::to_string(bytes) +
         " bytes: not a palette (an ACT palette is 768 or 772 bytes; text palettes start with "
         "the line 'GIMP Palette' or 'JASC-PAL')";
}

TEST_P(RefusedPaletteTest, SaysWhyAndKeepsTheEarlierChoice) {
  const RefusedPaletteCase& c = GetParam();
  const std::string bad = File("bad.act", c.make());

  // Refused before any palette, then after one.
  ChoosePalette(bad);
  EXPECT_EQ(Text(IDC_PALETTE_PATH), "Not Selected");
  EXPECT_EQ(PaletteReady, 0);
  EXPECT_EQ(WorkingPalette, Palette{});
  const std::string good = File("good.act", ActFile(768));
  ChoosePalette(good);
  // A copy, because WorkingPalette is the very global that a refused load must leave alone.
  // Comparing all of it also catches a load that fails halfway through.
  const Palette loaded = WorkingPalette;
  ChoosePalette(bad);
  EXPECT_EQ(Text(IDC_PALETTE_PATH), good);
  EXPECT_EQ(PaletteReady, 1);
  EXPECT_EQ(WorkingPalette, loaded);

  // One message for each refusal: the first file refused before any palette was loaded, and again
  // after a good one. The good palette between them must not show a message, or the count would be
  // 3.
  ASSERT_EQ(HeadlessMessageBoxes().size(), 2u);
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes()) {
    EXPECT_EQ(box.text, "The palette was not loaded.\n\n" + bad + ": " + c.reason);
    EXPECT_EQ(box.caption, "Quorvane for Windows");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_TRUE(box.owned);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedPaletteTest,
    testing::Values(RefusedPaletteCase{"Act767", [] { return ActFile(767); }, NotAPalette(767)},
                    RefusedPaletteCase{"Act769", [] { return ActFile(769); }, NotAPalette(769)},
                    RefusedPaletteCase{"Empty", [] { return Bytes{}; }, NotAPalette(0)},
                    RefusedPaletteCase{"ActCountAbove256", [] { return ActCounted(257, 0xFFFF); },
                                       "byte 768: colour count 257 is above 256"},
                    RefusedPaletteCase{"GimpValueAbove255",
                                       [] { return TextBytes("GIMP Palette\n1 300 2\n"); },
                                       "line 2: green value 300 is above 255"}),
    [](const testing::TestParamInfo<RefusedPaletteCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, SecondPaletteReplacesTheFirst) {
  ChoosePalette(File("first.act", ActFile(768)));
  Bytes second(768, 0);
  // Byte 767 is the blue of file entry 255, so after the reversal it is the blue of index 0,
  // WorkingPalette[2]. WorkingPalette[3], the red of index 1, was 254 under the first palette;
  // reading 0 there shows that the old colours are gone beyond the first entry.
  second[767] = 200;  // the last file entry becomes index 0
  const std::string path = File("second.act", second);
  ChoosePalette(path);
  EXPECT_EQ(Text(IDC_PALETTE_PATH), path);
  EXPECT_EQ(WorkingPalette[2], 200);
  EXPECT_EQ(WorkingPalette[3], 0);
}

TEST_F(MainDialogTest, CancelOrMissingFileInEitherChooserChangesNothing) {
  const std::string palette = File("p.act", ActFile(768));
  ChoosePalette(palette);
  ChooseFolder(out_);
  const Palette loaded = WorkingPalette;

  HeadlessCancelOpenFile();
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_PALETTE_SELECT));
  // Here the chooser does return a path, but no file is there. The earlier palette has to survive
  // that just as it survives a cancelled chooser.
  ChoosePalette(temp_.File("missing.act"));
  HeadlessCancelFolder();
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_FOLDER_SELECT));

  EXPECT_EQ(Text(IDC_PALETTE_PATH), palette);
  EXPECT_EQ(Text(IDC_FOLDER_PATH), out_);
  EXPECT_EQ(WorkingPalette, loaded);
  EXPECT_EQ(PaletteReady, 1);
  EXPECT_EQ(FolderReady, 1);
  // The folder chooser hands its result over as an item list that the dialog has to free. The
  // count must be back at 0 after the chosen folder and after the cancelled chooser alike.
  EXPECT_EQ(OutstandingItemLists(), 0);
}

TEST_F(MainDialogTest, FolderIsKeptWholeInItsLabelAndTheItemListIsReleased) {
  // Wider than the label by far: shown clipped, kept whole.
  const std::string folder = temp_.File(std::string(200, 'd'));
  fs::create_directory(folder);
  ChooseFolder(folder);
  EXPECT_EQ(Text(IDC_FOLDER_PATH), folder);
  EXPECT_EQ(FolderReady, 1);
  ASSERT_EQ(HeadlessFolderRequests().size(), 1u);
  EXPECT_EQ(HeadlessFolderRequests()[0], "Select Output Folder");
  EXPECT_EQ(OutstandingItemLists(), 0);
}

TEST_F(MainDialogTest, DropListsNewAcceptedFilesInOrderAndStepsOncePerName) {
  const std::string a = File("a.pcx", SmallPcx());
  const std::string b = File("b.bmp", SmallBmp(24));
  const std::string empty = File("empty.pcx", {});
  const std::string folder = temp_.File("folder.pcx");
  fs::create_directory(folder);

  // Five names of which two are listed: the second a is a duplicate, the third is a file of 0
  // bytes and the fourth a folder, although it is named like a picture. The bar still runs to 5,
  // since it steps for refused names too, and then goes back to 0.
  HeadlessDrop(dialog_, {a, a, empty, folder, b});
  EXPECT_EQ(Listed(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(SourceCount, 2);
  EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(HeadlessProgressTrace(Item(IDC_PROGRESS)).back().high, 5);
  // The dialog has to release the handle of each drop once it has read the names. The check is
  // made after a drop with refused names as well, so leaving a name out must not skip the release.
  EXPECT_EQ(OutstandingDrops(), 0);

  // A second drop: the copy is not listed again, new items go behind the old.
  const std::string c = File("c.png", MakeSmallPng(3, 8));
  // The duplicate a was listed by the earlier drop, so the test for duplicates has to look through
  // the whole list and not just the names of the current drop. It comes last here, behind a new
  // file.
  HeadlessDrop(dialog_, {c, a});
  EXPECT_EQ(Listed(), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(SourceCount, 3);
  EXPECT_EQ(OutstandingDrops(), 0);
}

TEST_F(MainDialogTest, DroppedFolderIsLeftOutWithoutBeingProbed) {
  const std::string folder = temp_.File("sprites.png");
  fs::create_directory(folder);
  std::FILE* printed = std::tmpfile();
  ASSERT_NE(printed, nullptr);
  // The earlier stream is kept so that it can be put back before the temporary file is closed.
  // Left in place, the closed file would be what later diagnostics are written to.
  std::FILE* previous = DiagnosticStream();
  SetDiagnosticStream(printed);
  HeadlessDrop(dialog_, {folder});
  SetDiagnosticStream(previous);
  // The PNG probe prints its header lines for every file it reads.
  const long printed_bytes = std::ftell(printed);
  std::fclose(printed);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(printed_bytes, 0);
}

TEST_F(MainDialogTest, DuplicateTestComparesBytesExactly) {
  const std::string lower = File("pic.pcx", SmallPcx());
  // Differs from the first name only in case, and the third path names the first file again by way
  // of "/./". All three are listed: the comparison neither folds case nor resolves paths, and it
  // does not look at the files' equal contents.
  const std::string upper = File("PIC.pcx", SmallPcx());
  const std::string dotted = temp_.path().string() + "/./pic.pcx";
  HeadlessDrop(dialog_, {lower, upper, dotted});
  EXPECT_EQ(Listed(), (std::vector<std::string>{lower, upper, dotted}));
}

TEST_F(MainDialogTest, NameLongerThan259BytesIsSkipped) {
  // 200 + 1 + 59 bytes past the temporary folder: too long for the 260-byte buffer.
  const std::string folder = temp_.File(std::string(200, 'n'));
  fs::create_directory(folder);
  const std::string path = folder + "/" + std::string(59, 'p') + ".pcx";
  // Guards the test itself. Should the path come out short enough for the buffer, the file would
  // rightly be listed and the checks below would mean nothing.
  ASSERT_GT(path.size(), kMaxPathBytes);
  WriteFileBytes(path, SmallPcx());
  const std::string fits = File("fits.pcx", SmallPcx());
  // The long name goes first, so skipping it must not end the drop: the file behind it is still
  // listed, and the bar counts both names.
  HeadlessDrop(dialog_, {path, fits});
  EXPECT_EQ(Listed(), std::vector<std::string>{fits});
  EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2, 0}));
}

struct ProbeCase {
  const char* name;
  // The name the bytes are saved under. Several cases pair it with bytes of another kind on
  // purpose, such as a PNG named .pcx or a GIF named .txt, to show that the extension has no say.
  const char* file_name;
  Bytes (*make)();
  bool listed;
};

// Keeps the first size bytes. It is meant for shortening only: a size above the length would pad
// with zeros, and a padded header is not the same as a cut one.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Changes one header byte of the small PCX; the offset has to lie inside the file. In a PCX header
// byte 2 is the encoding and byte 3 the bits per pixel in each plane. The pixel data is left as it
// was.
Bytes PatchedPcx(std::size_t offset, std::uint8_t value) {
  Bytes bytes = SmallPcx();
  bytes[offset] = value;
  return bytes;
}

// The listed flag is about intake only, not about whether the file would convert. Some accepted
// cases have one header byte changed over pixel data that was not made to fit, so they show that
// the header is enough for a file to be listed.
const ProbeCase kProbeCases[] = {
    {"Pcx8", "a.pcx", [] { return SmallPcx(); }, true},
    {"Pcx24", "a.pcx",
     [] {
       return MakePcx24(1, 1, Bytes{1, 2, 3});
     },
     true},
    {"Pcx4Bit", "a.pcx", [] { return PatchedPcx(3, 4); }, true},
    {"Pcx2Bit", "a.pcx", [] { return PatchedPcx(3, 2); }, false},
    {"PcxUncompressed", "a.pcx", [] { return PatchedPcx(2, 0); }, false},
    {"Bmp8", "a.bmp", [] { return SmallBmp(8); }, true},
    {"Bmp32", "a.bmp", [] { return SmallBmp(32); }, true},
    {"BmpRle8", "a.bmp",
     [] {
       Bytes bytes = SmallBmp(8);
       // Byte 30 is the low byte of the compression field: 14 bytes of file header, then offset 16
       // of the info header. 1 stands for RLE8, which is listed; 4, in the next case, stands for
       // JPEG data, which is not.
       bytes[30] = 1;
       return bytes;
     },
     true},
    {"BmpJpeg", "a.bmp",
     [] {
       Bytes bytes = SmallBmp(24);
       bytes[30] = 4;
       return bytes;
     },
     false},
    {"PngPalette", "a.png", [] { return MakeSmallPng(3, 8); }, true},
    {"PngRgb16", "a.png", [] { return MakeSmallPng(2, 16); }, true},
    {"PngGrey", "a.png", [] { return MakeSmallPng(0, 8); }, true},
    {"GifNamedTxt", "a.txt", [] { return MakeSmallGif(); }, true},
    {"Tga", "a.tga", [] { return MakeSmallTga(); }, true},
    {"Jpeg", "a.jpg", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}; },
     false},
    {"PngNamedPcx", "really_png.pcx", [] { return MakeSmallPng(6, 8); }, true},
    {"TextNamedBmp", "notes.bmp", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, false},
    // Shorter than their header records: their missing bytes are no zeros.
    {"BmpInfoCutTo40", "a.bmp", [] { return Cut(SmallBmp(24), 40); }, false},
    {"BmpCoreCutTo25", "a.bmp",
     [] {
       BmpLayout layout;
       layout.width = 1;
       layout.height = 1;
       layout.core = true;
       layout.pixels = Bytes{1, 2, 3};
       // A file header of 14 bytes and a core header of 12 make 26, so 25 is one byte short. The
       // info header case needs 14 + 40 = 54 bytes and gets 40, and the PCX header needs 128 and
       // gets 100.
       return Cut(MakeBmp(layout), 25);
     },
     false},
    {"PcxCutTo100", "a.pcx", [] { return Cut(SmallPcx(), 100); }, false},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public MainDialogTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, ContentAloneDecides) {
  const ProbeCase& c = GetParam();
  const std::string path = File(c.file_name, c.make());
  HeadlessDrop(dialog_, {path});
  // The dialog starts empty for each case, so a count of 1 can only be this file. The control and
  // SourceCount are checked side by side because a refused file must add to neither.
  EXPECT_EQ(Listed().size(), c.listed ? 1u : 0u);
  EXPECT_EQ(SourceCount, c.listed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Intake, ProbeTest, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                           return info.param.name;
                         });

TEST_F(MainDialogTest, RejectedFileStillPrintsThePngHeaderLines) {
  UniqueFile captured(std::tmpfile());
  SetDiagnosticStream(captured.get());
  HeadlessDrop(dialog_, {File("notes.txt", Bytes(40, 'x'))});
  // Put back before the captured file is closed at the end of the test. The file of 40 letters is
  // read by the PNG probe before it is refused, which is why something is printed here and nothing
  // for the dropped folder above.
  SetDiagnosticStream(stdout);
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(StreamContents(captured.get()).empty());
}

struct DeleteCase {
  const char* name;
  // Positions among the five files s0 to s4. Together, selected and kept have to name each
  // position once, and kept goes in list order, since it is turned into the expected list as it
  // stands.
  std::vector<int> selected;
  std::vector<int> kept;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteTest : public MainDialogTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, RemovesEverySelectedItemAndKeepsTheOrderOfTheRest) {
  const DeleteCase& c = GetParam();
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(File("s" + std::to_string(i) + ".pcx", SmallPcx()));
  HeadlessDrop(dialog_, paths);
  ASSERT_EQ(SourceCount, 5);
  // The cases with several items matter most, because the items behind a deleted one move up. With
  // 1, 3 and 4 selected, the old item 3 sits at 2 once item 1 is gone; removing by the old numbers
  // would then take the wrong items.
  HeadlessSelectItems(dialog_, IDC_SOURCE_LIST, c.selected);
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_DELETE_LIST));
  std::vector<std::string> expected;
  for (int index : c.kept) expected.push_back(paths[index]);
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(SourceCount, static_cast<int>(c.kept.size()));
  EXPECT_EQ(Enabled(IDC_DELETE_LIST), !c.kept.empty());
  // No palette or folder is chosen in this test, so Start stays off however many sources are left.
  EXPECT_FALSE(Enabled(IDC_START));
}

INSTANTIATE_TEST_SUITE_P(
    Selection, DeleteTest,
    testing::Values(DeleteCase{"None", {}, {0, 1, 2, 3, 4}}, DeleteCase{"Some", {1, 3, 4}, {0, 2}},
                    DeleteCase{"First", {0}, {1, 2, 3, 4}}, DeleteCase{"All", {0, 1, 2, 3, 4}, {}}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, RunConvertsEveryListedSourceStepsOncePerSourceAndLeavesTheList) {
  const std::string act = File("p.act", ActFor(DistinctPalette()));
  const std::string a = File("a.pcx", SmallPcx());
  const std::string gone = File("gone.pcx", SmallPcx());
  const std::string b = File("b.bmp", SmallBmp(8));
  ChoosePalette(act);
  ChooseFolder(out_);
  HeadlessDrop(dialog_, {a, gone, b});
  ASSERT_EQ(SourceCount, 3);
  // Removed only after the drop, since a file that is not there would never get into the list. The
  // run then meets a listed source that it cannot open and has to go on to the next one.
  fs::remove(gone);
  // The drop has moved the bar as well. Without the clearing, its steps would stand in front of
  // those of the run.
  HeadlessClearProgressTrace();

  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  EXPECT_TRUE(fs::exists(out_ + "/a.pcx"));
  EXPECT_TRUE(fs::exists(out_ + "/b.pcx"));
  EXPECT_FALSE(fs::exists(out_ + "/gone.pcx"));
  EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_EQ(HeadlessProgressTrace(Item(IDC_PROGRESS)).back().high, 3);
  EXPECT_EQ(static_cast<int>(SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0)), 0);
  // The single message is the one about the removed source. The count is taken before the second
  // run, which meets the same missing file again.
  EXPECT_EQ(HeadlessMessageBoxes().size(), 1u);

  // The list is unchanged, and a second run converts again.
  EXPECT_EQ(Listed(), (std::vector<std::string>{a, gone, b}));
  EXPECT_TRUE(Enabled(IDC_START));
  // The first run's output is taken away, so that finding the file again proves that the second
  // run wrote it.
  fs::remove(out_ + "/a.pcx");
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  EXPECT_TRUE(fs::exists(out_ + "/a.pcx"));
}

// What the end of a run says: nothing when every source converted with every
// pixel matched; otherwise one message with the count and a line per source
// that was not converted or lacks colours in the palette.
enum class SourceKind { kClean, kOffPalette };
// What befalls a source or the output folder between listing and run. kNoPicture overwrites the
// file with 50 letters, so it still opens but is no image. kFolderRemoved ignores the index it is
// paired with; it works because the output folder is still empty, and fs::remove does not delete a
// folder with files in it.
enum class Mishap { kNone, kDeleted, kNoPicture, kFolderRemoved };

struct RunEndCase {
  const char* name;
  std::vector<SourceKind> sources;              // listed in this order as s0, s1, ...
  std::vector<std::pair<int, Mishap>> mishaps;  // after listing, before the run
  int crop;
  // The message's first line and the lines after it ({source, reason}); no
  // message when heading is empty.
  std::string heading;
  std::vector<std::pair<int, std::string>> lines;
  // Positions of the sources whose output has to exist afterwards. The test also checks that the
  // others have none, so a source left out here is expected not to be written.
  std::vector<int> written;
};

void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }

class RunEndTest : public MainDialogTest, public testing::WithParamInterface<RunEndCase> {};

TEST_P(RunEndTest, SaysWhatWasNotConvertedAndWhatLacksColours) {
  const RunEndCase& c = GetParam();
  ChoosePalette(File("p.act", ActFor(DistinctPalette())));
  ChooseFolder(out_);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    const std::string name = "s" + std::to_string(i);
    // The 24-bit BMP's one colour (9, 9, 9) is not in the palette.
    paths.push_back(c.sources[i] == SourceKind::kClean ? File(name + ".pcx", SmallPcx())
                                                       : File(name + ".bmp", SmallBmp(24)));
  }
  HeadlessDrop(dialog_, paths);
  ASSERT_EQ(SourceCount, static_cast<int>(paths.size()));
  // A click flips the tick, and the dialog starts with the box unticked, so the box is clicked
  // only when the case wants cropping.
  if (c.crop != 0) {
    ASSERT_TRUE(HeadlessClick(dialog_, IDC_CROP));
  }
  // This comes after the drop, because listing reads each file: a source spoiled earlier would be
  // refused there and never reach the run.
  for (const auto& [index, mishap] : c.mishaps) {
    if (mishap == Mishap::kDeleted) fs::remove(paths[index]);
    if (mishap == Mishap::kNoPicture) WriteFileBytes(paths[index], Bytes(50, 'z'));
    if (mishap == Mishap::kFolderRemoved) fs::remove(out_);
  }

  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool written = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
    EXPECT_EQ(fs::exists(out_ + "/s" + std::to_string(i) + ".pcx"), written) << i;
  }
  if (c.heading.empty()) {
    EXPECT_TRUE(HeadlessMessageBoxes().empty());
    return;
  }
  std::string expected = c.heading + "\n";
  // The heading's own line break and the one that starts each line leave an empty line between
  // them: "2 of 3 files converted.", a blank line, then one "path: reason" per source, with no
  // line break at the end.
  for (const auto& [index, reason] : c.lines) expected += "\n" + paths[index] + ": " + reason;
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  const HeadlessMessageBox& box = HeadlessMessageBoxes()[0];
  EXPECT_EQ(box.text, expected);
  EXPECT_EQ(box.caption, "Quorvane for Windows");
  EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_TRUE(box.owned);
  // The bar is empty again before the message shows.
  EXPECT_EQ(static_cast<int>(SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0)), 0);
}

// The system's text for a missing path, behind the step that met it. A source that is gone fails
// when it is opened, and an output folder that is gone fails at the write, so the two reasons
// differ only in their first words.
constexpr char kMissing[] = "cannot open: No such file or directory";
constexpr char kNoFolder[] = "write failed: No such file or directory";

// The heading says "file" for a total of 1 and "files" otherwise, and a source with missing
// colours still counts as converted. When its output cannot be written, only the write failure is
// reported, as the removed folder shows for source 1. Lines follow the list and are not grouped by
// kind.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunEndTest,
    testing::Values(
        RunEndCase{"Clean", {SourceKind::kClean, SourceKind::kClean}, {}, 0, "", {}, {0, 1}},
        RunEndCase{"CleanCropped", {SourceKind::kClean}, {}, 1, "", {}, {0}},
        RunEndCase{"SourceDeletedAfterListing",
                   {SourceKind::kClean, SourceKind::kClean, SourceKind::kClean},
                   {{1, Mishap::kDeleted}},
                   0,
                   "2 of 3 files converted.",
                   {{1, kMissing}},
                   {0, 2}},
        RunEndCase{"NoPictureAnyMore",
                   {SourceKind::kClean},
                   {{0, Mishap::kNoPicture}},
                   0,
                   "0 of 1 file converted.",
                   {{0, "not an image of a kind this program reads"}},
                   {}},
        RunEndCase{"OutputFolderRemoved",
                   {SourceKind::kClean, SourceKind::kOffPalette},
                   {{0, Mishap::kFolderRemoved}},
                   0,
                   "0 of 2 files converted.",
                   {{0, kNoFolder}, {1, kNoFolder}},
                   {}},
        // Cropped, the picture of one missing colour is one background pixel.
        RunEndCase{"ColoursNotInThePalette",
                   {SourceKind::kClean, SourceKind::kOffPalette},
                   {},
                   1,
                   "2 of 2 files converted.",
                   {{1, "6 pixels in 1 colour not in the palette"}},
                   {0, 1}},
        RunEndCase{"EveryKindInListOrder",
                   {SourceKind::kOffPalette, SourceKind::kClean, SourceKind::kOffPalette},
                   {{1, Mishap::kDeleted}},
                   0,
                   "2 of 3 files converted.",
                   {{0, "6 pixels in 1 colour not in the palette"},
                    {1, kMissing},
                    {2, "6 pixels in 1 colour not in the palette"}},
                   {0, 2}}),
    [](const testing::TestParamInfo<RunEndCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, RunEndListsTenSourcesAndCountsTheRest) {
  ChoosePalette(File("p.act", ActFor(DistinctPalette())));
  ChooseFolder(out_);
  std::vector<std::string> paths;
  for (int i = 0; i < 13; ++i) paths.push_back(File("s" + std::to_string(i) + ".pcx", SmallPcx()));
  HeadlessDrop(dialog_, paths);
  // Starts at 1, so s0 converts and the other 12 fail. Ten of these get a line of their own, and
  // the last line counts the remaining two.
  for (int i = 1; i < 13; ++i) fs::remove(paths[i]);
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  std::string expected = "1 of 13 files converted.\n";
  for (int i = 1; i <= 10; ++i) expected += "\n" + paths[i] + ": " + kMissing;
  expected += "\nand 2 more";
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  EXPECT_EQ(HeadlessMessageBoxes()[0].text, expected);
}

TEST_F(MainDialogTest, RunEndNamesASourceWhoseOutputPathWouldBeTooLong) {
  ChoosePalette(File("p.act", ActFor(DistinctPalette())));
  std::string folder = temp_.path().string();
  // Makes the folder's path 252 bytes long whatever the length of the temporary path: the limit of
  // 259, less 8 for the longer of the two output names with its slash. "/ab.pcx" then ends at
  // exactly 259 bytes and "/abc.pcx" at 260.
  folder += "/" + std::string(kMaxPathBytes - folder.size() - 8, 'f');
  fs::create_directory(folder);
  ChooseFolder(folder);
  // "/ab.pcx" fits the folder; "/abc.pcx" is one byte too many.
  const std::string fits = File("ab.bmp", SmallBmp(8));
  // The sources lie in the short temporary folder, so both can be listed and read. Only the path
  // put together for the output is too long.
  const std::string too_long = File("abc.pcx", SmallPcx());
  HeadlessDrop(dialog_, {fits, too_long});
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  EXPECT_TRUE(fs::exists(folder + "/ab.pcx"));
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  EXPECT_EQ(HeadlessMessageBoxes()[0].text, "1 of 2 files converted.\n\n" + too_long +
                                                ": output path too long (more than 259 bytes)");
}

TEST_F(MainDialogTest, RunEndShowsAControlCharacterOfANameEscaped) {
  ChoosePalette(File("p.act", ActFor(DistinctPalette())));
  ChooseFolder(out_);
  // A line break and an escape character are both allowed in a Linux file name. Shown raw, the
  // break would split the one line the source has in the message, so the expected text holds a
  // backslash and an n, and \x1b as four characters.
  const std::string odd = File("two\nlines\x1b.pcx", SmallPcx());
  HeadlessDrop(dialog_, {odd});
  fs::remove(odd);
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  EXPECT_EQ(HeadlessMessageBoxes()[0].text, "0 of 1 file converted.\n\n" + temp_.path().string() +
                                                "/two\\nlines\\x1b.pcx: " + kMissing);
}

TEST_F(MainDialogTest, RunWritesWhatTheEngineWritesWithTheCropSwitchReadFromTheBox) {
  const std::string act = File("p.act", ActFor(DistinctPalette()));
  const std::string a = File("a.pcx", SmallPcx());
  ChoosePalette(act);
  ChooseFolder(out_);
  HeadlessDrop(dialog_, {a});
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_CROP));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_CROP), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(SourceCount, 1);  // the tick changes nothing else

  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  const std::string reference = temp_.File("reference");
  fs::create_directory(reference);
  ConvertOutcome outcome;
  // The same source, palette and crop switch go straight to the engine, into a folder of its own
  // because the output has the same name. Equal bytes then show that the dialog passed on the tick
  // and changed nothing else.
  ASSERT_EQ(ConvertSource(a.c_str(), reference.c_str(), 1, WorkingPalette, &outcome), kConverted);
  EXPECT_EQ(outcome.width, 2);  // cropped to the two pixels of colour 5
  EXPECT_EQ(ReadFileBytes(out_ + "/a.pcx"), ReadFileBytes(reference + "/a.pcx"));

  // A second click takes the tick away again. The next run has to read the box anew and replace
  // the cropped file with the full width of 4.
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_CROP));
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  ASSERT_EQ(ConvertSource(a.c_str(), reference.c_str(), 0, WorkingPalette, &outcome), kConverted);
  EXPECT_EQ(outcome.width, 4);
  EXPECT_EQ(ReadFileBytes(out_ + "/a.pcx"), ReadFileBytes(reference + "/a.pcx"));
}

// An output that is also a source further down the list: that source is read
// before the output replaces it, and the later source's picture is kept.
struct SharedOutputCase {
  const char* name;
  // Which of a.bmp and a.pcx is listed first. Both convert to a.pcx in their own folder, so the
  // output of either one lands on the PCX source.
  bool bmp_first;
};

class SharedOutputRunTest : public MainDialogTest,
                            public testing::WithParamInterface<SharedOutputCase> {};

TEST_P(SharedOutputRunTest, TheLaterSourceWinsAndNoSourceIsLost) {
  const std::string act = File("p.act", ActFor(DistinctPalette()));
  // Colours of the palette, so its picture differs from the BMP's.
  const Palette colours = DistinctPalette();
  Bytes rgb;
  // Pixel i takes palette colour 20 + i, three bytes at a time, so the PCX shows six different
  // colours against the single colour of the BMP.
  for (int i = 0; i < 6; ++i)
    rgb.insert(rgb.end(), colours.begin() + 3 * (20 + i), colours.begin() + 3 * (21 + i));
  const Bytes pcx = MakePcx24(3, 2, rgb);
  const std::string bmp_path = File("a.bmp", SmallBmp(24));
  const std::string pcx_path = File("a.pcx", pcx);
  ChoosePalette(act);
  ChooseFolder(temp_.path().string());  // the sources' own folder
  HeadlessDrop(dialog_, GetParam().bmp_first ? std::vector<std::string>{bmp_path, pcx_path}
                                             : std::vector<std::string>{pcx_path, bmp_path});
  ASSERT_EQ(SourceCount, 2);

  const std::string reference = temp_.File("reference");
  fs::create_directory(reference);
  WriteFileBytes(reference + "/a.pcx", pcx);
  WriteFileBytes(reference + "/a.bmp", SmallBmp(24));
  ConvertOutcome outcome;
  const std::string winner = reference + (GetParam().bmp_first ? "/a.pcx" : "/a.bmp");
  // The expected result, made from untouched copies so that the run's own overwriting cannot reach
  // it. It goes to out_, which is free here because the dialog was given the sources' folder
  // instead.
  ASSERT_EQ(ConvertSource(winner.c_str(), out_.c_str(), 0, WorkingPalette, &outcome), kConverted);

  HeadlessClearProgressTrace();
  const std::string loser = reference + (GetParam().bmp_first ? "/a.bmp" : "/a.pcx");
  const std::string other = temp_.File("other");
  fs::create_directory(other);
  ConvertOutcome lost;
  ASSERT_EQ(ConvertSource(loser.c_str(), other.c_str(), 0, WorkingPalette, &lost), kConverted);
  // If both sources converted to the same bytes, the check after the run could not tell which one
  // won. The loser needs its own folder, as its output is called a.pcx too.
  ASSERT_NE(ReadFileBytes(lost.output_path), ReadFileBytes(outcome.output_path));

  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  // The path of the PCX source now holds the output of whichever source came last. With the BMP
  // first, that works only if the PCX was read before the BMP's output replaced it.
  EXPECT_EQ(ReadFileBytes(pcx_path), ReadFileBytes(outcome.output_path));
  EXPECT_EQ(Positions(), (std::vector<int>{0, 1, 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedOutputRunTest,
                         testing::Values(SharedOutputCase{"BmpThenItsPcx", true},
                                         SharedOutputCase{"PcxThenBmp", false}),
                         [](const testing::TestParamInfo<SharedOutputCase>& info) {
                           return info.param.name;
                         });

TEST_F(MainDialogTest, FifoDroppedOrChosenAsPaletteIsLeftOutWithoutWaiting) {
  const std::string fifo = temp_.File("f.png");
  // Opening a FIFO for reading waits until something opens it for writing, and nothing does here.
  // A dialog that opened the path like an ordinary file would stop at that point.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Bounded: should the dialog wait on the FIFO, a writer releases it and the
  // test fails instead of hanging.
  auto bounded = [&](const std::function<void()>& action) {
    auto done = std::async(std::launch::async, action);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    // Opening the write end lets a waiting reader go on, and closing it gives that reader the end
    // of the file. The action can then finish, which it must before the test goes on, since it
    // uses the test's own objects.
    const int writer = open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
    done.wait();
    return false;
  };
  // The folder beside the FIFO is refused as well, so the count below stays at 0.
  EXPECT_TRUE(bounded([&] { HeadlessDrop(dialog_, {fifo, temp_.path().string()}); }));
  EXPECT_EQ(SourceCount, 0);
  EXPECT_TRUE(bounded([&] { ChoosePalette(fifo); }));
  EXPECT_EQ(PaletteReady, 0);
  EXPECT_EQ(Text(IDC_PALETTE_PATH), "Not Selected");
}

TEST_F(MainDialogTest, ListedSourceCutShortBeforeTheRunIsSkipped) {
  const std::string act = File("p.act", ActFor(DistinctPalette()));
  const std::string bmp = File("a.bmp", SmallBmp(24));
  ChoosePalette(act);
  ChooseFolder(out_);
  HeadlessDrop(dialog_, {bmp});
  ASSERT_EQ(SourceCount, 1);
  // Rewritten after listing with 40 of the 54 header bytes. The run reads the file again and does
  // not rely on what the drop found; the message names the short header and not an unknown kind of
  // image.
  WriteFileBytes(bmp, Cut(SmallBmp(24), 40));
  ASSERT_TRUE(HeadlessClick(dialog_, IDC_START));
  EXPECT_FALSE(fs::exists(out_ + "/a.pcx"));
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  EXPECT_EQ(HeadlessMessageBoxes()[0].text,
            "0 of 1 file converted.\n\n" + bmp + ": shorter than its header");
}

TEST_F(MainDialogTest, DisabledStartTakesNoClick) {
  // A source alone, with no palette or folder, leaves Start disabled. HeadlessClick then reports
  // that the click was not taken, and no output may appear.
  HeadlessDrop(dialog_, {File("a.pcx", SmallPcx())});
  EXPECT_FALSE(HeadlessClick(dialog_, IDC_START));
  EXPECT_FALSE(fs::exists(out_ + "/a.pcx"));
}

TEST_F(MainDialogTest, CloseBoxAsksAndNoKeepsEverything) {
  const std::string a = File("a.pcx", SmallPcx());
  ChooseFolder(out_);
  HeadlessDrop(dialog_, {a});
  // The answer is given before the close box is used, because the question comes up while the
  // close is being handled. The same goes for the Yes further down.
  HeadlessAnswerMessageBox(IDNO);
  HeadlessCloseBox(dialog_);
  ASSERT_EQ(HeadlessMessageBoxes().size(), 1u);
  const HeadlessMessageBox& box = HeadlessMessageBoxes()[0];
  EXPECT_EQ(box.text, "Exit Quorvane for Windows?");
  EXPECT_EQ(box.caption, "Exit?");
  EXPECT_EQ(box.type, 0x34u);
  EXPECT_TRUE(box.owned);
  EXPECT_FALSE(DialogOf(dialog_)->ended);
  EXPECT_EQ(Listed(), std::vector<std::string>{a});
  EXPECT_EQ(Text(IDC_FOLDER_PATH), out_);

  HeadlessAnswerMessageBox(IDYES);
  HeadlessCloseBox(dialog_);
  EXPECT_TRUE(DialogOf(dialog_)->ended);
  EXPECT_EQ(DialogOf(dialog_)->result, 1);
}

TEST_F(MainDialogTest, EnterAndEscDoNothing) {
  HeadlessDrop(dialog_, {File("a.pcx", SmallPcx())});
  HeadlessKeyCommand(dialog_, IDOK);
  HeadlessKeyCommand(dialog_, IDCANCEL);
  EXPECT_FALSE(DialogOf(dialog_)->ended);
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
  EXPECT_EQ(SourceCount, 1);
  // These three go straight to the procedure and check its return value: TRUE where it handles the
  // command, FALSE where it leaves it alone, as with the tick box, whose state the button keeps
  // itself. The state of the Start button plays no part on this route.
  EXPECT_EQ(MainDialogProc(dialog_, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0), FALSE);
  EXPECT_EQ(MainDialogProc(dialog_, WM_COMMAND, MAKEWPARAM(IDC_CROP, BN_CLICKED), 0), FALSE);
  EXPECT_EQ(MainDialogProc(dialog_, WM_COMMAND, MAKEWPARAM(IDC_START, 0), 0), TRUE);
}

TEST(WinMain, RunsTheDialogUntilCloseIsAnsweredYesAndReturnsZero) {
  // This test does not use the fixture, so it clears the flags, begins the session and ends it by
  // itself.
  SourceCount = PaletteReady = FolderReady = 0;
  HeadlessBegin();
  ScopedTempDir temp;
  const std::string a = temp.File("a.pcx");
  WriteFileBytes(a, SmallPcx());
  // No list can hold -1 items, so if the third step never runs, the check at the end fails instead
  // of passing on a leftover value.
  int listed_before_close = -1;
  // The steps are queued before WinMain is called, since WinMain returns only once the dialog has
  // ended. They run in this order: drop a file, close and answer No, then count the items and
  // close with Yes. The item still being listed in the third step shows that No kept the dialog as
  // it was.
  HeadlessQueueStep([&](HWND dialog) { HeadlessDrop(dialog, {a}); });
  HeadlessQueueStep([&](HWND dialog) {
    HeadlessAnswerMessageBox(IDNO);
    HeadlessCloseBox(dialog);
  });
  HeadlessQueueStep([&](HWND dialog) {
    listed_before_close =
        static_cast<int>(SendMessageA(GetDlgItem(dialog, IDC_SOURCE_LIST), LVM_GETITEMCOUNT, 0, 0));
    HeadlessAnswerMessageBox(IDYES);
    HeadlessCloseBox(dialog);
  });
  // A step too many, queued so that it must not be reached. It fails the test if the dialog is
  // still being served after Yes.
  HeadlessQueueStep([](HWND) { ADD_FAILURE() << "the dialog went on after Yes"; });
  // WinMain takes its command line as a pointer to non-const characters, which a string literal
  // does not convert to, hence the array.
  char command_line[] = "";
  EXPECT_EQ(WinMain(ProgramInstance(), nullptr, command_line, SW_SHOWDEFAULT), 0);
  EXPECT_TRUE(HeadlessModalEndedByDialog());
  EXPECT_EQ(listed_before_close, 1);
  EXPECT_EQ(HeadlessMessageBoxes().size(), 2u);
  HeadlessEnd();
}

}  // namespace
