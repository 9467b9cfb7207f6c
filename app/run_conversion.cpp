#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "batch/read_ahead.h"
#include "batch/run_order.h"
#include "convert/job.h"
#include "convert/printable.h"

namespace {

// Lines the message at the end of a run lists before "and N more".
constexpr std::size_t kRunEndLines = 10;

// A source read, kept until its turn to be written.
struct ReadResult {
  int result = kConverted;
  int system_error = 0;
  ConvertedPicture picture;
  SourceStats stats;
  std::uint64_t budget_bytes = 0;  // the window's run keeps no budget
};

// The message at the end of a run: how many of the sources were converted,
// the first lines, and how many more of noted there are.
std::string RunEndMessage(std::size_t converted, std::size_t sources,
                          const std::vector<std::string>& lines, std::size_t noted) {
  std::string text = std::to_string(converted) + " of " + std::to_string(sources) +
                     (sources == 1 ? " file" : " files") + " converted.\n";
  for (const std::string& line : lines) text += "\n" + line;
  if (noted > lines.size()) text += "\nand " + std::to_string(noted - lines.size()) + " more";
  return text;
}

}  // namespace

void RunConversion(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_SOURCE_LIST);
  HWND folder_label = GetDlgItem(dialog, IDC_FOLDER_PATH);
  HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
  char folder[kPathBufferSize] = {};
  GetWindowTextA(folder_label, folder, kPathBufferSize);
  const bool crop = IsDlgButtonChecked(dialog, IDC_CROP) == BST_CHECKED;

  // An output that is also a source later in the list must not replace that
  // source before it is read: such a source is read ahead and kept.
  std::vector<std::string> sources(static_cast<std::size_t>(SourceCount));
  std::vector<std::string> outputs(sources.size());
  for (std::size_t index = 0; index < sources.size(); ++index) {
    char source[kPathBufferSize] = {};
    GetSourcePath(list, static_cast<int>(index), source);
    sources[index] = source;
    char output[kPathBufferSize] = {};
    if (BuildOutputPath(folder, source, output) == kPass) outputs[index] = output;
  }
  const std::vector<std::vector<std::size_t>> early = PlanEarlyReads(sources, outputs);
  KeptReads<ReadResult> read_ahead;
  const auto read_listed = [&sources, crop](std::size_t index, std::uint64_t, ReadResult* read) {
    read->result = ReadSourceFile(sources[index].c_str(), crop, WorkingPalette, &read->picture,
                                  &read->system_error, &read->stats);
    return true;
  };

  // The sources that were not converted, and those converted with colours
  // the palette lacks, in list order: the first kRunEndLines of them named.
  std::vector<std::string> lines;
  std::size_t noted = 0;
  std::size_t converted = 0;
  SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, SourceCount));
  SendMessageA(progress, PBM_SETSTEP, 1, 0);
  for (std::size_t index = 0; index < sources.size(); ++index) {
    ReadResult read;
    if (outputs[index].empty()) {
      read.result = kPathTooLong;
    } else {
      ReadInTurn(index, early[index], &read_ahead, read_listed, &read);
      if (read.result == kConverted) {
        read.result = WriteConverted(outputs[index].c_str(), read.picture, WorkingPalette,
                                     &read.system_error);
      }
    }
    if (read.result == kConverted) ++converted;
    if (read.result != kConverted || read.stats.unmatched.pixels != 0) {
      if (lines.size() < kRunEndLines) {
        lines.push_back(Printable(sources[index]) + ": " +
                        (read.result != kConverted ? DescribeSkip(read.result, read.system_error)
                                                   : DescribeUnmatchedCount(read.stats.unmatched)));
      }
      ++noted;
    }
    SendMessageA(progress, PBM_STEPIT, 0, 0);
  }
  SendMessageA(progress, PBM_SETPOS, 0, 0);
  // A run where every source converted with every pixel matched says nothing.
  if (noted == 0) return;
  const std::string text = RunEndMessage(converted, sources.size(), lines, noted);
  MessageBoxA(dialog, text.c_str(), kMessageCaption, MB_OK | MB_ICONINFORMATION);
}
