#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "convert/job.h"
#include "convert/run_order.h"

namespace {

// A source read, kept until its turn to be written.
struct ReadResult {
  int result = kConverted;
  ConvertedPicture picture;
};

ReadResult ReadListed(const std::string& source, bool crop) {
  ReadResult read;
  int system_error = 0;
  read.result = ReadSourceFile(source.c_str(), crop, WorkingPalette, &read.picture, &system_error);
  return read;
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
  std::map<std::size_t, ReadResult> read_ahead;

  SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, SourceCount));
  SendMessageA(progress, PBM_SETSTEP, 1, 0);
  for (std::size_t index = 0; index < sources.size(); ++index) {
    // A source that cannot be converted is skipped silently; the bar still steps.
    if (!outputs[index].empty()) {
      for (std::size_t later : early[index]) {
        if (read_ahead.count(later) == 0)
          read_ahead.emplace(later, ReadListed(sources[later], crop));
      }
      ReadResult read;
      const auto ahead = read_ahead.find(index);
      if (ahead != read_ahead.end()) {
        read = std::move(ahead->second);
        read_ahead.erase(ahead);
      } else {
        read = ReadListed(sources[index], crop);
      }
      int system_error = 0;
      if (read.result == kConverted) {
        WriteConverted(outputs[index].c_str(), read.picture, WorkingPalette, &system_error);
      }
    }
    SendMessageA(progress, PBM_STEPIT, 0, 0);
  }
  SendMessageA(progress, PBM_SETPOS, 0, 0);
}
