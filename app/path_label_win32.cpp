/*
 * Takes over the drawing of the two path labels, so a path too long for its label shows its end,
 * and gives both one shared tooltip. ShortenPathLabels registers each label with the tooltip and
 * installs LabelProc, which carries the tooltip handle as its reference data. Painting and the
 * tooltip decision both go through FitInto, so they agree on whether the path is shortened. The
 * window text stays the whole path, and each fit is computed from it afresh.
 */
#include "app/path_label.h"

#include "app/resource.h"

namespace {

constexpr UINT_PTR kLabelSubclass = 1;
constexpr wchar_t kEllipsis[] = L"\u2026";
constexpr int kLabels[] = {IDC_PALETTE_PATH, IDC_FOLDER_PATH};

std::wstring WholeText(HWND label) {
  const int length = GetWindowTextLengthW(label);
  // One character more than the length, for the terminator GetWindowTextW writes; the resize then
  // drops it and keeps the count really copied.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(label, text.data(), length + 1)));
  return text;
}

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// text as it fits width pixels in the font selected into dc.
std::wstring Fit(HDC dc, const std::wstring& text, int width) {
  if (TextWidth(dc, text) <= width) return text;
  // Drops one more leading character per pass, so the first fit is the longest. With every
  // character and the ellipsis 10 pixels wide, "/a/bcd" in 40 pixels is tried at 60 and 50, then
  // start 3 gives "…bcd" at 40.
  for (std::size_t start = 1; start < text.size(); ++start) {
    // The second half of a surrogate pair is no place to start.
    if (IS_LOW_SURROGATE(text[start])) continue;
    std::wstring shown = kEllipsis + text.substr(start);
    if (TextWidth(dc, shown) <= width) return shown;
  }
  // Reached when not even the last character fits beside the ellipsis, which is returned even if
  // it is wider than the label.
  return kEllipsis;
}

// The label's font selected into dc while it lives.
struct LabelFont {
  HDC dc;
  HGDIOBJ previous = nullptr;
  LabelFont(HDC dc_, HWND label) : dc(dc_) {
    auto* font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    // A label without a font of its own answers null; dc then keeps its current font and nothing
    // is restored.
    if (font != nullptr) previous = SelectObject(dc, font);
  }
  ~LabelFont() {
    if (previous != nullptr) SelectObject(dc, previous);
  }
  LabelFont(const LabelFont&) = delete;
  LabelFont& operator=(const LabelFont&) = delete;
};

std::wstring FitInto(HDC dc, HWND label) {
  const LabelFont font(dc, label);
  RECT client = {};
  GetClientRect(label, &client);
  return Fit(dc, WholeText(label), client.right - client.left);
}

void Paint(HWND label) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(label, &paint);
  RECT client = {};
  GetClientRect(label, &client);
  // The colours the dialog gives its statics, as the static itself asks.
  auto* brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(label), WM_CTLCOLORSTATIC,
                                                      reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(label)));
  if (brush == nullptr) brush = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &client, brush);
  SetBkMode(dc, TRANSPARENT);
  const std::wstring shown = FitInto(dc, label);
  const LabelFont font(dc, label);
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &client,
            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  EndPaint(label, &paint);
}

// The tooltip holds the whole path while the label shows it shortened, and
// nothing (so it does not show) otherwise.
void UpdateTooltip(HWND label, HWND tooltip) {
  std::wstring tip = WholeText(label);
  if (FittedLabelText(label) == tip) tip.clear();
  TOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  // This pair must equal the hwnd and uId given to TTM_ADDTOOLW, or the tooltip finds no tool to
  // update.
  tool.hwnd = GetParent(label);
  tool.uId = reinterpret_cast<UINT_PTR>(label);
  tool.lpszText = tip.data();
  SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR tooltip) {
  switch (message) {
    case WM_PAINT:
      Paint(label);
      // The message is not passed on: the static's own painting would draw the unshortened text.
      return 0;
    case WM_NCHITTEST:
      // A static lets the pointer through to the dialog; the tooltip must see it.
      return HTCLIENT;
    case WM_SETTEXT: {
      // The static stores the new text first, because UpdateTooltip reads it back from the window.
      const LRESULT result = DefSubclassProc(label, message, wparam, lparam);
      InvalidateRect(label, nullptr, TRUE);
      UpdateTooltip(label, reinterpret_cast<HWND>(tooltip));
      return result;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(label, LabelProc, kLabelSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(label, message, wparam, lparam);
}

}  // namespace

std::wstring FittedLabelText(HWND label) {
  HDC dc = GetDC(label);
  // Without a device context nothing can be measured; the whole text counts as fitting, which
  // leaves the tooltip empty.
  if (dc == nullptr) return WholeText(label);
  std::wstring shown = FitInto(dc, label);
  ReleaseDC(label, dc);
  return shown;
}

void ShortenPathLabels(HWND dialog) {
  HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                 WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
  // Without a tooltip the labels are not subclassed and draw as plain statics.
  if (tooltip == nullptr) return;
  for (const int id : kLabels) {
    HWND label = GetDlgItem(dialog, id);
    wchar_t empty[] = L"";
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // uId is a window handle, and the tooltip itself watches that window's mouse messages.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(label);
    tool.lpszText = empty;
    SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SetWindowSubclass(label, LabelProc, kLabelSubclass, reinterpret_cast<DWORD_PTR>(tooltip));
    UpdateTooltip(label, tooltip);
  }
}
