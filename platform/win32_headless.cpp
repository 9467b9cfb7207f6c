/*
 * Stands in for a real display by answering the dialog layer from a script and recording what the
 * layer asks for. HeadlessBegin empties the script and installs the presenter, so answers and
 * steps must be queued after it and before the code that uses them runs. Each request takes the
 * front entry of its queue, and the query functions then read the records from the same shared
 * script.
 */
#include "platform/win32_headless.h"

#include <deque>
#include <map>
#include <optional>

namespace {

// In the two path queues an empty optional is a queued cancel: it makes one chooser call return
// false and is then used up.
struct Script {
  std::deque<std::optional<std::string>> openFiles;
  std::deque<std::optional<std::string>> folders;
  std::deque<int> messageBoxes;
  std::deque<std::function<void(HWND)>> steps;
  std::vector<HeadlessMessageBox> shownBoxes;
  std::vector<HeadlessOpenRequest> openRequests;
  std::vector<std::string> folderRequests;
  // Keyed by control address, so DestroyView erases the entries before a later control could reuse
  // an address and inherit an old trace.
  std::map<const Window*, std::vector<HeadlessProgress>> progress;
  // Not owned, and in creation order, so the back is the newest dialog.
  std::vector<DialogWindow*> dialogs;
  bool ended_by_dialog = false;
};

class HeadlessPresenter final : public Presenter {
 public:
  Script script;

  bool CreateView(DialogWindow& dialog) override {
    script.dialogs.push_back(&dialog);
    return true;
  }
  void ShowView(DialogWindow&) override {}
  void DestroyView(DialogWindow& dialog) override {
    std::erase(script.dialogs, &dialog);
    for (const auto& control : dialog.controls) script.progress.erase(control.get());
  }
  void ControlChanged(Window& control, ControlChange change, int) override {
    if (change != ControlChange::kProgress) return;
    const ProgressState& bar = control.progress;
    script.progress[&control].push_back({bar.low, bar.high, bar.step, bar.position});
  }
  // Runs steps until the dialog ends or the queue is empty, so it never waits for input.
  void RunModal(DialogWindow& dialog) override {
    script.ended_by_dialog = false;
    while (!dialog.ended && !script.steps.empty()) {
      // The step leaves the queue before it runs, so a modal dialog opened inside it continues
      // with the steps that follow.
      auto step = std::move(script.steps.front());
      script.steps.pop_front();
      step(&dialog.self);
      DeliverPostedMessages(dialog);
    }
    // Must be read before the next line forces the end. If the only step leaves the dialog open,
    // this stores false although ended becomes true.
    script.ended_by_dialog = dialog.ended;
    dialog.ended = true;
  }
  int AskMessageBox(DialogWindow* owner, const char* text, const char* caption,
                    UINT type) override {
    script.shownBoxes.push_back({text, caption, type, owner != nullptr});
    // With nothing queued the answer is IDNO, whatever buttons the type asks for.
    if (script.messageBoxes.empty()) return IDNO;
    const int answer = script.messageBoxes.front();
    script.messageBoxes.pop_front();
    return answer;
  }
  bool ChooseOpenFile(DialogWindow*, const char* title, const std::vector<OpenFileFilter>& filters,
                      int filter_index, const char* initial_folder, std::string* path) override {
    script.openRequests.push_back(
        {title != nullptr ? title : "", filters, filter_index, initial_folder});
    return Answer(script.openFiles, path);
  }
  bool ChooseFolder(DialogWindow*, const char* title, std::string* path) override {
    script.folderRequests.emplace_back(title != nullptr ? title : "");
    return Answer(script.folders, path);
  }

 private:
  // Leaves *path untouched when it returns false. With "a" and then a cancel queued, three calls
  // give true with "a", false, and false again for the empty queue.
  static bool Answer(std::deque<std::optional<std::string>>& answers, std::string* path) {
    if (answers.empty()) return false;
    const std::optional<std::string> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    *path = *answer;
    return true;
  }
};

HeadlessPresenter& Headless() {
  static HeadlessPresenter presenter;
  return presenter;
}

}  // namespace

void HeadlessBegin() {
  Headless().script = Script{};
  InstallPresenter(&Headless());
}

// The loop relies on DestroyWindow reaching DestroyView, which shortens the list, so the presenter
// is removed only afterwards.
void HeadlessEnd() {
  while (!Headless().script.dialogs.empty()) DestroyWindow(&Headless().script.dialogs.back()->self);
  InstallPresenter(nullptr);
}

void HeadlessAnswerOpenFile(const std::string& path) {
  Headless().script.openFiles.emplace_back(path);
}
void HeadlessCancelOpenFile() { Headless().script.openFiles.emplace_back(std::nullopt); }
void HeadlessAnswerFolder(const std::string& path) { Headless().script.folders.emplace_back(path); }
void HeadlessCancelFolder() { Headless().script.folders.emplace_back(std::nullopt); }
void HeadlessAnswerMessageBox(int answer) { Headless().script.messageBoxes.push_back(answer); }

// Returns the live record, which later boxes extend and HeadlessBegin empties; copy it to keep it.
const std::vector<HeadlessMessageBox>& HeadlessMessageBoxes() {
  return Headless().script.shownBoxes;
}
const std::vector<HeadlessOpenRequest>& HeadlessOpenRequests() {
  return Headless().script.openRequests;
}
const std::vector<std::string>& HeadlessFolderRequests() {
  return Headless().script.folderRequests;
}

// Returns a copy, empty when the control has no recorded progress.
std::vector<HeadlessProgress> HeadlessProgressTrace(HWND bar) {
  const auto found = Headless().script.progress.find(WindowOf(bar));
  return found != Headless().script.progress.end() ? found->second
                                                   : std::vector<HeadlessProgress>{};
}

void HeadlessClearProgressTrace() { Headless().script.progress.clear(); }

bool HeadlessClick(HWND dialog, int id) {
  Window* control = WindowOf(GetDlgItem(dialog, id));
  if (control == nullptr || !control->enabled) return false;
  UserClick(*control);
  return true;
}

// The first entry becomes the cursor, so {4, 2} passes 4 and an empty selection passes -1.
void HeadlessSelectItems(HWND dialog, int list_id, const std::vector<int>& selected) {
  Window* list = WindowOf(GetDlgItem(dialog, list_id));
  if (list != nullptr) UserSelectItems(*list, selected, selected.empty() ? -1 : selected.front());
}

// Delivers at once, so the drop needs no running modal loop.
void HeadlessDrop(HWND dialog, const std::vector<std::string>& names) {
  DialogWindow* record = DialogOf(dialog);
  if (record == nullptr) return;
  PostDroppedFiles(*record, names);
  DeliverPostedMessages(*record);
}

void HeadlessCloseBox(HWND dialog) {
  if (DialogOf(dialog) != nullptr) UserCloseBox(*DialogOf(dialog));
}

void HeadlessKeyCommand(HWND dialog, int command) {
  if (DialogOf(dialog) != nullptr) UserCommand(*DialogOf(dialog), command);
}

// Steps left over when a dialog ends stay queued for the next modal run.
void HeadlessQueueStep(std::function<void(HWND)> step) {
  Headless().script.steps.push_back(std::move(step));
}

bool HeadlessModalEndedByDialog() { return Headless().script.ended_by_dialog; }
