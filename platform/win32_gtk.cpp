// GTK 3 shows the layer's dialogs: one toplevel per dialog, each control a
// widget at its template rectangle, sized from the font the way Windows
// converts dialog units.
#include "platform/win32_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "platform/win32_layer.h"

namespace {

// Turns the layer's dialog state into GTK widgets and the user's actions back into layer calls.
// CreateView builds one DialogView per dialog, kept in g_views, with a ControlView per control
// that the layer's record points back to. After that ControlChanged copies single changes into the
// widgets, while signal handlers report clicks, selections, keys and drops through the User
// functions and posted messages. The syncing flag keeps the first direction from echoing into the
// second, and HandlerRunning decides whether input is taken. DestroyView unhooks a view before its
// widgets go; the functions at the end read or drive the live widgets.
constexpr const char* kSampleLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Faces that stand in for the template's Japanese face, in order of preference.
constexpr const char* kFallbackFaces[] = {"IPAPGothic", "VL PGothic", "Noto Sans CJK JP"};

// While a handler runs, the view is repainted at most this often, and each
// repaint waits at most this long for the frame to be drawn.
constexpr gint64 kPumpIntervalUs = 40000;
constexpr gint64 kPumpWaitUs = 60000;
// How long DeliverHeldDrops waits before it looks again whether the running handler has returned.
constexpr guint kHeldDropRetryMs = 50;
// Handling one event can queue another, so without a bound DrainPending might not come to an end.
constexpr int kMaxDrainedEvents = 1000;
// The choosers open at this size, or at most this share of the screen's work
// area where that is smaller.
constexpr int kChooserWidth = 640;
constexpr int kChooserHeight = 440;
// On a work area of 1024 by 500 the chooser stays 640 wide, since 819 is allowed, but is cut to
// 400 high.
constexpr double kChooserScreenShare = 0.8;

// The widgets of one control. Its address is held by the control's record and by the signal
// handlers, so it must not move once MakeWidget has run. tree and store are set for list views
// alone; store is kept alive by the tree view, not by this struct.
struct ControlView {
  Window* control = nullptr;
  GtkWidget* widget = nullptr;  // what sits in the dialog's fixed container
  GtkWidget* tree = nullptr;    // the list's tree view
  GtkListStore* store = nullptr;
  // The share the progress bar last showed, kept so that ShowProgressChange can tell whether a new
  // position is visible.
  double fraction = 0.0;
};

// One open dialog on the screen. The unique_ptr in g_views owns it, so its address stays the same
// while other dialogs come and go, and signal handlers can hold it as a plain pointer.
struct DialogView {
  DialogWindow* dialog = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  PangoFontDescription* font = nullptr;
  int base_x = 0;
  int base_y = 0;
  // Sized once in CreateView and not resized afterwards, because growing it would move the
  // elements others point to.
  std::vector<ControlView> controls;  // parallel to the dialog's controls
  bool syncing = false;               // the view is being set from the state
  // Raised by CountPaint after a painted frame; PumpWhileBusy watches it to learn that its change
  // has reached the screen.
  guint64 paints = 0;
  gint64 last_pump = 0;
};

// Also the test for whether a dialog still has a view: the handlers look it up here and do nothing
// when the entry is missing.
std::map<DialogWindow*, std::unique_ptr<DialogView>> g_views;

DialogView* ViewOf(DialogWindow* dialog) {
  const auto found = g_views.find(dialog);
  return found != g_views.end() ? found->second.get() : nullptr;
}

// The pointer is set by CreateView and cleared by DestroyView, so callers check for null before
// they use it.
ControlView* ControlViewOf(Window& control) { return static_cast<ControlView*>(control.view); }

// Message boxes and file choosers are not in g_views. Their input therefore still passes
// FilterEvent while a handler runs, which a handler that opens one and waits for the answer
// depends on.
bool IsOurToplevel(GtkWidget* widget) {
  if (widget == nullptr) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  for (const auto& entry : g_views) {
    if (entry.second->window == toplevel) return true;
  }
  return false;
}

// Types not listed, such as expose and configure events, count as no input and go on to GTK, so a
// busy dialog can still be drawn.
bool IsInputEvent(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_DELETE:
    case GDK_DRAG_ENTER:
    case GDK_DRAG_LEAVE:
    case GDK_DRAG_MOTION:
    case GDK_DROP_START:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

// While a handler runs the dialogs take no input: it is dropped, not queued,
// so nothing replays once the handler returns. Painting goes on.
void FilterEvent(GdkEvent* event, gpointer) {
  if (HandlerRunning() && IsInputEvent(event->type) && IsOurToplevel(gtk_get_event_widget(event))) {
    return;
  }
  gtk_main_do_event(event);
}

// GTK wants valid UTF-8, but a text may hold a file name with arbitrary bytes. Invalid bytes come
// out as the replacement character, so the result is for display and must not be used as a path.
std::string DisplayText(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

// Pango silently substitutes another font for a missing family, so asking for the face would not
// show that it is absent. The installed names are compared instead, ignoring ASCII case.
bool FamilyInstalled(const char* family) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(map, &families, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), family) == 0;
  }
  // Only the array is freed; the families in it belong to the font map.
  g_free(families);
  return found;
}

// Takes the template's own face if installed, then the first installed fallback, and at last the
// generic Sans, so the result is not empty.
std::string ResolveFamily(const char* face) {
  if (face != nullptr && *face != '\0' && FamilyInstalled(face)) return face;
  for (const char* candidate : kFallbackFaces) {
    if (FamilyInstalled(candidate)) return candidate;
  }
  return "Sans";
}

// Takes face and size from the template. Sizes are in Pango units, so 9 points become 9 * 1024 =
// 9216. The caller frees the description.
PangoFontDescription* TemplateFont(const DialogTemplate& dialog_template) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, ResolveFamily(dialog_template.face_name).c_str());
  pango_font_description_set_size(font, dialog_template.point_size * PANGO_SCALE);
  return font;
}

// Windows' base units: the average width of the 52 letters, rounded its way,
// and the font's ascent plus descent.
void MeasureBaseUnits(PangoFontDescription* font, int* base_x, int* base_y) {
  PangoContext* context = gdk_pango_context_get_for_screen(gdk_screen_get_default());
  pango_context_set_font_description(context, font);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, kSampleLetters, -1);
  PangoRectangle logical = {};
  // 52 letters divided by 26 give twice the average width, and adding 1 before halving rounds it.
  // A text 318 pixels wide gives 318 / 26 = 12 and then 13 / 2 = 6.
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  *base_x = (logical.width / 26 + 1) / 2;
  // The metrics come in Pango units; ascent and descent are rounded to pixels one by one before
  // they are added.
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  *base_y = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics)) +
            PANGO_PIXELS(pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  g_object_unref(layout);
  g_object_unref(context);
}

// The provider covers the whole screen, but its rules name the class that CreateView puts on a
// dialog window, so message boxes and choosers keep the theme's look.
void InstallStyle(const std::string& family) {
  // Win32 proportions: buttons and check boxes without Adwaita's minimum
  // heights and padding, a progress trough that fills its rectangle.
  const std::string css =
      ".quorvane-dialog * { font-family: \"" + family +
      "\"; font-size: 9pt; }\n"
      ".quorvane-dialog button { min-height: 0; min-width: 0; padding: 0 2px; }\n"
      ".quorvane-dialog checkbutton { min-height: 0; padding: 0; }\n"
      ".quorvane-dialog checkbutton check { min-width: 13px; min-height: 13px; margin: 0 3px 0 0; "
      "padding: 0; }\n"
      ".quorvane-dialog progressbar { -GtkProgressBar-min-horizontal-bar-width: 0; }\n"
      ".quorvane-dialog progressbar, .quorvane-dialog progressbar trough, "
      ".quorvane-dialog progressbar progress { min-width: 0; }\n"
      ".quorvane-dialog progressbar trough { min-height: 13px; border-radius: 0; }\n"
      ".quorvane-dialog progressbar progress { min-height: 13px; border-radius: 0; }\n"
      ".quorvane-dialog treeview.view header button { min-height: 0; padding: 0 4px; }\n"
      ".quorvane-dialog scrolledwindow { min-width: 0; min-height: 0; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  // A style that fails to parse is reported and does not stop the dialog from opening.
  if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) {
    std::fprintf(stderr, "quorvane: style: %s\n", error->message);
    g_error_free(error);
  }
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider.
  g_object_unref(provider);
}

// The outcome of the first try is kept, so a display that could not be opened is not tried again.
// FilterEvent takes the place of GTK's own event handler and must pass on to gtk_main_do_event
// whatever it does not drop.
bool EnsureGtk() {
  static int state = 0;  // 0 not tried, 1 ready, 2 no display
  if (state == 0) {
    state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
    if (state == 1) gdk_event_handler_set(FilterEvent, nullptr, nullptr);
  }
  return state == 1;
}

// Null for a missing owner or one without a view; a box or chooser then opens without a parent.
GtkWindow* ParentWindow(DialogWindow* owner) {
  DialogView* view = ViewOf(owner);
  return view != nullptr ? GTK_WINDOW(view->window) : nullptr;
}

// Lets the view paint a change while a handler runs: at most every
// kPumpIntervalUs, waiting at most kPumpWaitUs for the frame.
void PumpWhileBusy(DialogView& view) {
  const gint64 now = g_get_monotonic_time();
  // A change that comes too soon is not lost: it is already in the widgets and appears with the
  // next frame. A handler that makes a change every millisecond is thus held up about once in 40
  // ms, not at each change.
  if (now - view.last_pump < kPumpIntervalUs) return;
  view.last_pump = now;
  const guint64 painted = view.paints;
  const gint64 deadline = now + kPumpWaitUs;
  // Runs the main loop without blocking until CountPaint has counted a frame. The deadline ends
  // the wait when no frame comes, as for a window that is not visible. Input met on the way is
  // dropped by FilterEvent.
  while (view.paints == painted && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Handles what is pending now, at most a bounded number of events.
void DrainPending() {
  for (int i = 0; i < kMaxDrainedEvents && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

void CountPaint(GdkFrameClock*, gpointer data) { ++static_cast<DialogView*>(data)->paints; }

// The edge takes one pixel on each side. Drawing and the tooltip test both subtract it, so they
// agree on whether the text fits.
int StaticInset(const Window& control) {
  return (control.control->ex_style & WS_EX_STATICEDGE) != 0 ? 1 : 0;
}

// The static's text in one line of width pixels. A text wider than that (a
// long path) loses its start to an ellipsis, so its end, the file name, shows.
PangoLayout* StaticLayout(const ControlView& view, int width) {
  PangoLayout* layout =
      gtk_widget_create_pango_layout(view.widget, DisplayText(view.control->text).c_str());
  // Line breaks in the text are shown as a character and do not start a second line.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  // Kept at 1 or more because Pango reads a width of -1 as no limit, which would switch the
  // ellipsis off. The caller drops the returned layout.
  pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
  return layout;
}

// A static whose text does not fit shows the whole text as its tooltip.
void UpdateStaticTooltip(ControlView& view) {
  // Uses the requested size, not the allocated one, because CreateView calls this before the
  // window is laid out. The size request must therefore be set first.
  int width = 0;
  gtk_widget_get_size_request(view.widget, &width, nullptr);
  PangoLayout* layout = StaticLayout(view, width - 2 * StaticInset(*view.control));
  const bool cut = pango_layout_is_ellipsized(layout) != FALSE;
  g_object_unref(layout);
  // A null text removes the tooltip, so one left from an earlier long text goes away when the new
  // text fits.
  gtk_widget_set_tooltip_text(view.widget, cut ? DisplayText(view.control->text).c_str() : nullptr);
}

// Paints statics and also the kinds MakeWidget has no widget for. The layout is made anew at each
// draw, so a text change needs just a queued redraw.
gboolean DrawStatic(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  const Window& control = *view->control;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const int inset = StaticInset(control);
  if (inset != 0) {
    // A one-pixel sunken edge: shadow above and left, light below and right.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, 0.63, 0.63, 0.63);
    // Cairo centres a line on its coordinates, so the half pixels make a one-pixel line fill one
    // row of pixels and not blur over two.
    cairo_move_to(cr, 0.5, height - 0.5);
    cairo_line_to(cr, 0.5, 0.5);
    cairo_line_to(cr, width - 0.5, 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_move_to(cr, width - 0.5, 0.5);
    cairo_line_to(cr, width - 0.5, height - 0.5);
    cairo_line_to(cr, 0.5, height - 0.5);
    cairo_stroke(cr);
  }
  // The colour follows the widget's state, so a disabled static is drawn in the theme's colour for
  // insensitive text.
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA colour = {};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  gdk_cairo_set_source_rgba(cr, &colour);
  // The clip keeps tall or wide glyphs from painting over the edge.
  cairo_rectangle(cr, inset, inset, width - 2 * inset, height - 2 * inset);
  cairo_clip(cr);
  PangoLayout* layout = StaticLayout(*view, width - 2 * inset);
  cairo_move_to(cr, inset, inset);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return TRUE;
}

// Serves "clicked" of push buttons and "toggled" of check boxes. GTK also emits "toggled" when
// ShowCheck sets the box, and syncing keeps that from being reported as a click by the user.
void ButtonClicked(GtkButton*, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  DialogView* dialog = ViewOf(view->control->dialog);
  if (dialog == nullptr || dialog->syncing) return;
  UserClick(*view->control);
}

// Reports the whole new selection, not the difference from the old one; comparing is left to
// UserSelectItems. Changes made by ShowSelection or by inserting and deleting rows are held back
// by syncing.
void SelectionChanged(GtkTreeSelection* selection, gpointer data) {
  auto* view = static_cast<ControlView*>(data);
  DialogView* dialog = ViewOf(view->control->dialog);
  if (dialog == nullptr || dialog->syncing) return;
  std::vector<int> rows;
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* at = paths; at != nullptr; at = at->next) {
    // The list has no nested rows, so the first index of a path is the row number, which is also
    // the index into the control's items.
    rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(at->data))[0]);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  GtkTreePath* cursor = nullptr;
  // The cursor row is the one with the keyboard focus and need not be selected; -1 stands for
  // none.
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view->tree), &cursor, nullptr);
  const int focused = cursor != nullptr ? gtk_tree_path_get_indices(cursor)[0] : -1;
  if (cursor != nullptr) gtk_tree_path_free(cursor);
  std::sort(rows.begin(), rows.end());
  UserSelectItems(*view->control, rows, focused);
}

// Shows the list's selection exactly as the state holds it. GtkTreeView moves
// the selection to a neighbour when the focused row goes; this undoes that.
void ShowSelection(DialogView& dialog, ControlView& view) {
  dialog.syncing = true;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view.tree));
  // Starts from nothing selected and adds the rows marked in the state. Each step can emit
  // "changed", so syncing stays set until the last row is done.
  gtk_tree_selection_unselect_all(selection);
  const auto& items = view.control->items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].selected) continue;
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(i), -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
  dialog.syncing = false;
}

void ShowProgress(ControlView& view) {
  const ProgressState& bar = view.control->progress;
  // With low 0, high 200 and position 50 the bar shows 0.25. A position outside the range is held
  // at the nearer end, and an empty or reversed range shows 0, which also avoids dividing by zero.
  const int span = bar.high - bar.low;
  const double fraction =
      span > 0 ? std::clamp(static_cast<double>(bar.position - bar.low) / span, 0.0, 1.0) : 0.0;
  view.fraction = fraction;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(view.widget), fraction);
}

// Passes the address of view to the signal handlers, so view must already be in its final place.
// The widget comes back with a floating reference, which gtk_fixed_put takes over.
GtkWidget* MakeWidget(ControlView& view) {
  Window& control = *view.control;
  switch (control.kind) {
    case ControlKind::kPushButton: {
      GtkWidget* button = gtk_button_new_with_label(control.text.c_str());
      gtk_widget_set_focus_on_click(button, TRUE);
      g_signal_connect(button, "clicked", G_CALLBACK(ButtonClicked), &view);
      return button;
    }
    case ControlKind::kCheckBox: {
      GtkWidget* box = gtk_check_button_new_with_label(control.text.c_str());
      g_signal_connect(box, "toggled", G_CALLBACK(ButtonClicked), &view);
      return box;
    }
    case ControlKind::kListView: {
      GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                     GTK_POLICY_AUTOMATIC);
      // Classic scroll bars beside the rows: overlay ones hide the last row
      // until the pointer comes near, and then cover it.
      gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
      if ((control.control->style & WS_BORDER) != 0) {
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
      }
      view.store = gtk_list_store_new(1, G_TYPE_STRING);
      view.tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(view.store));
      // The tree view holds its own reference to the store, so view.store stays valid as long as
      // the tree view lives.
      g_object_unref(view.store);
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view.tree), TRUE);
      // Otherwise typing in the list would open GTK's own search box.
      gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view.tree), FALSE);
      GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view.tree));
      gtk_tree_selection_set_mode(selection, (control.control->style & LVS_SINGLESEL) != 0
                                                 ? GTK_SELECTION_SINGLE
                                                 : GTK_SELECTION_MULTIPLE);
      // Connected to the selection object, not to the tree view, which is why SelectionChanged
      // finds the tree through its data pointer.
      g_signal_connect(selection, "changed", G_CALLBACK(SelectionChanged), &view);
      gtk_container_add(GTK_CONTAINER(scroller), view.tree);
      return scroller;
    }
    case ControlKind::kProgress: {
      return gtk_progress_bar_new();
    }
    case ControlKind::kStatic:
    case ControlKind::kOther:
    default: {
      GtkWidget* area = gtk_drawing_area_new();
      g_signal_connect(area, "draw", G_CALLBACK(DrawStatic), &view);
      return area;
    }
  }
}

// Tab goes through the WS_TABSTOP controls in template order, as in a dialog;
// GTK would otherwise order them by position.
void SetTabOrder(DialogView& view) {
  // The controls are in template order, so appending keeps that order. Controls without WS_TABSTOP
  // stay out of the chain and are skipped by Tab.
  GList* chain = nullptr;
  for (ControlView& control : view.controls) {
    if ((control.control->control->style & WS_TABSTOP) != 0)
      chain = g_list_append(chain, control.widget);
  }
  // GTK 3 marks focus chains as deprecated but still honours them; the macros silence that one
  // warning. The container does not take over the list, so it is freed below.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(view.fixed), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
}

gboolean CloseBoxPressed(GtkWidget*, GdkEvent*, gpointer data) {
  auto* dialog = static_cast<DialogView*>(data);
  if (!HandlerRunning()) UserCloseBox(*dialog->dialog);
  return TRUE;  // the dialog decides; the window is never destroyed here
}

// Esc sends IDCANCEL, Enter IDOK unless a push button has the focus (then it
// is that button's click), as a dialog's keyboard interface does.
gboolean KeyPressed(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* dialog = static_cast<DialogView*>(data);
  if (event->keyval == GDK_KEY_Escape) {
    UserCommand(*dialog->dialog, IDCANCEL);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    // A check box is a GtkButton too, hence the second test: Enter on a check box sends IDOK,
    // while on a push button FALSE lets GTK click it.
    if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
    UserCommand(*dialog->dialog, IDOK);
    return TRUE;
  }
  return FALSE;
}

// Delivers posted drops once no handler runs; checks again later while one does.
gboolean DeliverHeldDrops(gpointer data) {
  auto handle = static_cast<HWND>(data);
  // The handle is looked up again because the dialog may have closed between the drop and this
  // call; then there is nothing to deliver.
  DialogWindow* dialog = DialogOf(handle);
  if (dialog == nullptr) return G_SOURCE_REMOVE;
  if (HandlerRunning()) {
    // Adds a new timer and ends the present source, so the first call from the idle queue and
    // later ones from a timer work alike.
    g_timeout_add(kHeldDropRetryMs, DeliverHeldDrops, data);
    return G_SOURCE_REMOVE;
  }
  DeliverPostedMessages(*dialog);
  return G_SOURCE_REMOVE;
}

// A drop is taken after the drag has finished: the names are posted, and
// WM_DROPFILES goes out from the main loop, like a posted message.
void DataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer user_data) {
  auto* dialog = static_cast<DialogView*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> names;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Gives null for an address that is not a file, such as a dragged web link. Such entries are
    // skipped, and a drop with nothing else in it is ignored.
    gchar* name = g_filename_from_uri(*uri, nullptr, nullptr);
    if (name == nullptr) continue;  // not a local file
    names.emplace_back(name);
    g_free(name);
  }
  g_strfreev(uris);
  // Drops are not taken while a handler runs (their events are dropped then).
  if (names.empty() || HandlerRunning()) return;
  PostDroppedFiles(*dialog->dialog, std::move(names));
  // Passes the dialog's own window record, not the view, so that DeliverHeldDrops can find out
  // whether the dialog still exists.
  g_idle_add(DeliverHeldDrops, &dialog->dialog->self);
}

// The handlers of ControlChanged: each shows one kind of change and says
// whether it is worth a repaint while a handler runs.
void ShowCaption(DialogView& dialog) {
  gtk_window_set_title(GTK_WINDOW(dialog.window), DisplayText(dialog.dialog->self.text).c_str());
}

bool ShowText(ControlView& view) {
  const Window& control = *view.control;
  if (control.kind == ControlKind::kPushButton || control.kind == ControlKind::kCheckBox) {
    gtk_button_set_label(GTK_BUTTON(view.widget), DisplayText(control.text).c_str());
  } else {
    // Whether the text is cut depends on the text, so the tooltip is worked out again with each
    // change.
    if (control.kind == ControlKind::kStatic) UpdateStaticTooltip(view);
    gtk_widget_queue_draw(view.widget);
  }
  return true;
}

void ShowCheck(DialogView& dialog, ControlView& view) {
  dialog.syncing = true;
  // Only BST_CHECKED shows a tick; other values show an empty box. Setting the box emits
  // "toggled", hence the syncing flag around it.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view.widget), view.control->check == BST_CHECKED);
  dialog.syncing = false;
}

void ShowColumnInserted(ControlView& view, int index) {
  const ListColumn& column = view.control->columns[index];
  // The column draws store column 0, the single string column MakeWidget creates.
  GtkTreeViewColumn* tree_column = gtk_tree_view_column_new_with_attributes(
      DisplayText(column.text).c_str(), gtk_cell_renderer_text_new(), "text", 0, nullptr);
  gtk_tree_view_column_set_sizing(tree_column, GTK_TREE_VIEW_COLUMN_FIXED);
  // At least 1, since GTK takes -1 to mean that no width is fixed.
  gtk_tree_view_column_set_fixed_width(tree_column, std::max(column.width, 1));
  gtk_tree_view_column_set_resizable(tree_column, TRUE);
  // A list-view header is a button; GTK draws an unclickable one greyed.
  gtk_tree_view_column_set_clickable(tree_column, TRUE);
  gtk_tree_view_insert_column(GTK_TREE_VIEW(view.tree), tree_column, index);
  // Tab leaves the list; its header is no stop of its own.
  gtk_widget_set_can_focus(gtk_tree_view_column_get_button(tree_column), FALSE);
}

bool ShowItemInserted(DialogView& dialog, ControlView& view, int index) {
  GtkTreeIter iter;
  dialog.syncing = true;
  // The state must already hold the new item, as its text is read from there. Store rows and items
  // keep the same numbering; ShowSelection and SelectionChanged translate between them by index
  // alone.
  gtk_list_store_insert_with_values(view.store, &iter, index, 0,
                                    DisplayText(view.control->items[index].text).c_str(), -1);
  dialog.syncing = false;
  ShowSelection(dialog, view);
  return true;
}

bool ShowItemDeleted(DialogView& dialog, ControlView& view, int index) {
  GtkTreeIter iter;
  dialog.syncing = true;
  // Fails for an index past the last row, and then nothing is removed. The state has already
  // dropped its item, so ShowSelection below sees the numbering after the removal.
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(view.store), &iter, nullptr, index)) {
    gtk_list_store_remove(view.store, &iter);
  }
  dialog.syncing = false;
  ShowSelection(dialog, view);
  return true;
}

// Worth a repaint only when the bar's filled share moved.
bool ShowProgressChange(ControlView& view) {
  const double before = view.fraction;
  ShowProgress(view);
  // Comparing doubles exactly works because equal input gives the same quotient. In a range of 0
  // to 200, 50 to 51 asks for a repaint; 200 to 210 does not, as both show a full bar.
  return view.fraction != before;
}

// Keeps no state of its own: everything about open dialogs is in g_views, so one instance can
// serve them all.
class GtkPresenterImpl final : public Presenter {
 public:
  bool CreateView(DialogWindow& dialog) override {
    if (!EnsureGtk()) {
      std::fprintf(stderr, "quorvane: cannot open the display\n");
      return false;
    }
    const DialogTemplate& dialog_template = *dialog.dialog_template;
    // The local pointer owns the view until it is complete. It enters g_views at the end, so
    // signals emitted while the widgets are built find no view and are not taken for user actions.
    auto owned = std::make_unique<DialogView>();
    DialogView* view = owned.get();
    view->dialog = &dialog;
    view->font = TemplateFont(dialog_template);
    MeasureBaseUnits(view->font, &view->base_x, &view->base_y);
    // The provider applies to the whole screen, so it is installed with the first dialog and takes
    // that dialog's font family.
    static bool styled = false;
    if (!styled) {
      InstallStyle(pango_font_description_get_family(view->font));
      styled = true;
    }

    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Our own reference beside GTK's. It keeps the window pointer valid through gtk_widget_destroy
    // until DestroyView gives it up.
    g_object_ref_sink(view->window);
    gtk_window_set_title(GTK_WINDOW(view->window), dialog_template.caption);
    gtk_window_set_resizable(GTK_WINDOW(view->window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(view->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(view->window), "quorvane-dialog");
    view->fixed = gtk_fixed_new();
    // The template's size is that of the client area, so it goes on the container inside. The
    // window cannot be resized and fits itself around it.
    gtk_widget_set_size_request(view->fixed, ToX(*view, dialog_template.cx),
                                ToY(*view, dialog_template.cy));
    gtk_container_add(GTK_CONTAINER(view->window), view->fixed);

    // Must come before the loop, which hands out addresses of the elements.
    view->controls.resize(dialog.controls.size());
    for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
      ControlView& control_view = view->controls[i];
      Window& control = *dialog.controls[i];
      control_view.control = &control;
      control.view = &control_view;
      control_view.widget = MakeWidget(control_view);
      if (control.kind == ControlKind::kProgress) ShowProgress(control_view);
      const DialogControlTemplate& entry = *control.control;
      gtk_widget_set_size_request(control_view.widget, ToX(*view, entry.cx), ToY(*view, entry.cy));
      // After the size request, because the tooltip test measures against it.
      if (control.kind == ControlKind::kStatic) UpdateStaticTooltip(control_view);
      gtk_widget_set_sensitive(control_view.widget, control.enabled);
      gtk_fixed_put(GTK_FIXED(view->fixed), control_view.widget, ToX(*view, entry.x),
                    ToY(*view, entry.y));
    }

    SetTabOrder(*view);
    g_signal_connect(view->window, "delete-event", G_CALLBACK(CloseBoxPressed), view);
    g_signal_connect(view->window, "key-press-event", G_CALLBACK(KeyPressed), view);
    if ((dialog_template.ex_style & WS_EX_ACCEPTFILES) != 0) {
      // GTK_DEST_DEFAULT_ALL leaves highlighting, accepting and finishing the drag to GTK, so one
      // signal is enough. The target list starts empty and gets the URI types just below.
      gtk_drag_dest_set(
          view->window, GTK_DEST_DEFAULT_ALL, nullptr, 0,
          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
      gtk_drag_dest_add_uri_targets(view->window);
      g_signal_connect(view->window, "drag-data-received", G_CALLBACK(DataReceived), view);
    }
    dialog.view = view;
    g_views[&dialog] = std::move(owned);
    return true;
  }

  void ShowView(DialogWindow& dialog) override {
    DialogView* view = ViewOf(&dialog);
    if (view == nullptr) return;
    gtk_window_move(GTK_WINDOW(view->window), ToX(*view, dialog.dialog_template->x),
                    ToY(*view, dialog.dialog_template->y));
    // A caption with a close box only: no minimise or maximise box, no resizing.
    gtk_widget_realize(view->window);
    // The GdkWindow exists from realizing on. The decorations are set before the window is shown,
    // so that the window manager sees them when it maps it.
    GdkWindow* toplevel = gtk_widget_get_window(view->window);
    gdk_window_set_decorations(toplevel, static_cast<GdkWMDecoration>(
                                             GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
    gdk_window_set_functions(toplevel, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    gtk_widget_show_all(view->window);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(view->window);
    // The frame clock comes with the realized window, so CountPaint cannot be connected in
    // CreateView.
    if (clock != nullptr) g_signal_connect(clock, "after-paint", G_CALLBACK(CountPaint), view);
  }

  void DestroyView(DialogWindow& dialog) override {
    DialogView* view = ViewOf(&dialog);
    if (view == nullptr) return;
    GdkFrameClock* clock =
        gtk_widget_get_realized(view->window) ? gtk_widget_get_frame_clock(view->window) : nullptr;
    // The clock is not a child widget of the dialog and might still send "after-paint";
    // disconnecting keeps it from reaching a freed view.
    if (clock != nullptr) g_signal_handlers_disconnect_by_data(clock, view);
    // The view leaves the map and the back pointers are cleared before the widgets are destroyed.
    // Destroying can emit signals, such as a selection change; the handlers then find no view and
    // return. They still read their ControlView, so owned is released only after the destruction.
    std::unique_ptr<DialogView> owned = std::move(g_views[&dialog]);
    g_views.erase(&dialog);
    for (auto& control : dialog.controls) control->view = nullptr;
    dialog.view = nullptr;
    gtk_widget_destroy(view->window);
    g_object_unref(view->window);
    pango_font_description_free(view->font);
    owned.reset();
    // Lets the display take the window away now, even if the caller goes on to long work without
    // running the main loop.
    DrainPending();
  }

  // Called after the state has changed, since the Show functions read the new values from it.
  // index matters for inserted columns and for inserted or deleted items. Of the dialog itself,
  // only the caption is followed.
  void ControlChanged(Window& control, ControlChange change, int index) override {
    DialogView* dialog = ViewOf(control.dialog);
    if (dialog == nullptr) return;
    if (control.is_dialog) {
      if (change == ControlChange::kText) ShowCaption(*dialog);
      return;
    }
    ControlView* view = ControlViewOf(control);
    if (view == nullptr) return;
    bool repaint = false;
    switch (change) {
      case ControlChange::kText:
        repaint = ShowText(*view);
        break;
      case ControlChange::kEnabled:
        gtk_widget_set_sensitive(view->widget, control.enabled);
        break;
      case ControlChange::kCheck:
        ShowCheck(*dialog, *view);
        break;
      case ControlChange::kColumnInserted:
        ShowColumnInserted(*view, index);
        break;
      case ControlChange::kItemInserted:
        repaint = ShowItemInserted(*dialog, *view, index);
        break;
      case ControlChange::kItemDeleted:
        repaint = ShowItemDeleted(*dialog, *view, index);
        break;
      case ControlChange::kSelection:
        ShowSelection(*dialog, *view);
        break;
      case ControlChange::kProgress:
        repaint = ShowProgressChange(*view);
        break;
    }
    // Outside a handler the main loop is about to paint anyway. Inside one nothing would be drawn
    // until the handler returned.
    if (repaint && HandlerRunning()) PumpWhileBusy(*dialog);
  }

  void RunModal(DialogWindow& dialog) override {
    while (!dialog.ended) {
      // Blocks until there is an event, so an idle dialog uses no processor time.
      gtk_main_iteration_do(TRUE);
      // After each round, so a message posted while the event was handled does not have to wait
      // for another event.
      DeliverPostedMessages(dialog);
    }
  }

  int AskMessageBox(DialogWindow* owner, const char* text, const char* caption,
                    UINT type) override {
    // Without a display the answer is IDNO for both kinds of box, so a question nobody saw does
    // not count as agreed to.
    if (!EnsureGtk()) return IDNO;
    // The low four bits of type choose the buttons and the next four the icon. Button sets other
    // than MB_YESNO get a single OK.
    const bool yes_no = (type & 0x0F) == MB_YESNO;
    GtkWidget* box = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
    if (GtkWindow* parent = ParentWindow(owner)) {
      gtk_window_set_transient_for(GTK_WINDOW(box), parent);
      gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    if (yes_no) {
      gtk_dialog_add_button(GTK_DIALOG(box), "_Yes", GTK_RESPONSE_YES);
      gtk_dialog_add_button(GTK_DIALOG(box), "_No", GTK_RESPONSE_NO);
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    const char* icon_name = (type & 0xF0) == MB_ICONWARNING       ? "dialog-warning"
                            : (type & 0xF0) == MB_ICONINFORMATION ? "dialog-information"
                                                                  : nullptr;
    if (icon_name != nullptr) {
      GtkIconTheme* theme = gtk_icon_theme_get_default();
      // Some icon themes have just the symbolic form, so "dialog-warning" falls back to
      // "dialog-warning-symbolic".
      const std::string icon = gtk_icon_theme_has_icon(theme, icon_name)
                                   ? std::string(icon_name)
                                   : std::string(icon_name) + "-symbolic";
      gtk_box_pack_start(GTK_BOX(row),
                         gtk_image_new_from_icon_name(icon.c_str(), GTK_ICON_SIZE_DIALOG), FALSE,
                         FALSE, 0);
    }
    GtkWidget* label = gtk_label_new(DisplayText(text).c_str());
    // Long paths wrap, anywhere if they must, instead of widening the box
    // past the screen.
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE, 0);
    gtk_widget_show_all(box);
    // A Yes/No box has no cancel: Esc and the close box do not answer it.
    int answer = 0;
    // Esc and the close box arrive as GTK_RESPONSE_DELETE_EVENT. With OK alone that counts as
    // IDOK; in a Yes/No box answer stays 0 and the box runs again.
    while (answer == 0) {
      const int response = gtk_dialog_run(GTK_DIALOG(box));
      if (response == GTK_RESPONSE_YES) answer = IDYES;
      if (response == GTK_RESPONSE_NO) answer = IDNO;
      if (response == GTK_RESPONSE_OK || (!yes_no && response == GTK_RESPONSE_DELETE_EVENT)) {
        answer = IDOK;
      }
    }
    gtk_widget_destroy(box);
    return answer;
  }

  bool ChooseOpenFile(DialogWindow* owner, const char* title,
                      const std::vector<OpenFileFilter>& filters, int filter_index,
                      const char* initial_folder, std::string* path) override {
    if (!EnsureGtk()) return false;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title != nullptr ? title : "Open", ParentWindow(owner), GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    for (std::size_t i = 0; i < filters.size(); ++i) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, filters[i].name.c_str());
      for (const std::string& pattern : filters[i].patterns) {
        // Matching is done by GTK on the widened pattern, while the filter's name shows the
        // caller's text unchanged.
        gtk_file_filter_add_pattern(filter, CaseFreePattern(pattern).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      // filter_index counts from 1, as in the Win32 open dialog: 2 picks filters[1]. With 0 or a
      // number past the end no filter is chosen here.
      if (static_cast<int>(i) + 1 == filter_index) {
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
    // Without a folder GTK opens on "Recent"; Windows starts in the working folder.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial_folder);
    return RunChooser(chooser, path);
  }

  bool ChooseFolder(DialogWindow* owner, const char* title, std::string* path) override {
    if (!EnsureGtk()) return false;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title != nullptr ? title : "Browse For Folder", ParentWindow(owner),
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    // The folder chooser starts in the process's working folder; the returned string is ours to
    // free.
    gchar* here = g_get_current_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), here);
    g_free(here);
    return RunChooser(chooser, path);
  }

  static int ToX(const DialogView& view, int units) {
    // Four horizontal units make one base width: with base_x 6, 50 units are 75 pixels. Eight
    // vertical units make one base height.
    return DialogUnitsToPixels(units, view.base_x, 4);
  }
  static int ToY(const DialogView& view, int units) {
    return DialogUnitsToPixels(units, view.base_y, 8);
  }

 private:
  // GTK's patterns match case; Windows' do not: "*.act" becomes "*.[aA][cC][tT]".
  static std::string CaseFreePattern(const std::string& pattern) {
    std::string result;
    for (const char c : pattern) {
      // Only ASCII letters are widened, so "*.b2" becomes "*.[bB]2" and wildcards, dots and digits
      // stay as they are.
      if (g_ascii_isalpha(c)) {
        result += '[';
        result += g_ascii_tolower(c);
        result += g_ascii_toupper(c);
        result += ']';
      } else {
        result += c;
      }
    }
    return result;
  }

  // GTK's file chooser sizes itself from its font and saved settings when it
  // is mapped, which can fill the screen; this sets the size back.
  static void FitChooser(GtkWidget* chooser, gpointer) {
    int width = kChooserWidth;
    int height = kChooserHeight;
    GdkDisplay* display = gtk_widget_get_display(chooser);
    GdkWindow* window = gtk_widget_get_window(chooser);
    // Takes the monitor the chooser is on, or the primary one while it has no window. Either may
    // be missing, and then the plain size is used and the chooser is not moved.
    GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window)
                                            : gdk_display_get_primary_monitor(display);
    if (monitor != nullptr) {
      GdkRectangle area = {};
      gdk_monitor_get_workarea(monitor, &area);
      width = std::min(width, static_cast<int>(area.width * kChooserScreenShare));
      height = std::min(height, static_cast<int>(area.height * kChooserScreenShare));
      // Centres it in the work area: in one of 1920 by 1040 at the origin, a 640 by 440 chooser
      // goes to 640, 300.
      gtk_window_move(GTK_WINDOW(chooser), area.x + (area.width - width) / 2,
                      area.y + (area.height - height) / 2);
    }
    gtk_window_resize(GTK_WINDOW(chooser), width, height);
  }

  static bool RunChooser(GtkWidget* chooser, std::string* path) {
    gtk_window_set_default_size(GTK_WINDOW(chooser), kChooserWidth, kChooserHeight);
    // Connected after GTK's own handling of "map", which sets the size FitChooser has to correct;
    // run before it, the correction would be lost.
    g_signal_connect_after(chooser, "map", G_CALLBACK(FitChooser), nullptr);
    bool chosen = false;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      // An accepted choice can still have no local file name. It then counts as not chosen, and
      // path keeps its old value, as it does after Cancel.
      if (name != nullptr) {
        *path = name;
        chosen = true;
        g_free(name);
      }
    }
    gtk_widget_destroy(chooser);
    // Clears the chooser from the screen before the caller starts working with the chosen file.
    DrainPending();
    return chosen;
  }
};

// Takes a control's handle as well as a dialog's: GtkControlRect passes the former,
// GtkDialogClientSize the latter.
DialogView* ViewOfHandle(HWND window) { return ViewOf(DialogOf(window)); }

}  // namespace

Presenter& GtkPresenter() {
  static GtkPresenterImpl presenter;
  return presenter;
}

bool GtkViewAvailable() { return EnsureGtk(); }

// Gives an empty string when there is no display, since the installed fonts are not looked up
// then.
std::string GtkTemplateFontFamily(const DialogTemplate& dialog_template) {
  if (!EnsureGtk()) return "";
  return ResolveFamily(dialog_template.face_name);
}

// Needs no open dialog: it builds the font, measures it the way CreateView does and frees it
// again.
bool GtkTemplateBaseUnits(const DialogTemplate& dialog_template, int* base_x, int* base_y) {
  if (!EnsureGtk()) return false;
  PangoFontDescription* font = TemplateFont(dialog_template);
  MeasureBaseUnits(font, base_x, base_y);
  pango_font_description_free(font);
  return true;
}

bool GtkControlRect(HWND control, RECT* rect) {
  Window* record = WindowOf(control);
  DialogView* dialog = ViewOfHandle(control);
  if (record == nullptr || record->is_dialog || dialog == nullptr || record->view == nullptr)
    return false;
  GtkWidget* widget = ControlViewOf(*record)->widget;
  int x = 0;
  int y = 0;
  // The rectangle is relative to the client area, with right and bottom just outside: x 10 and
  // width 75 give right 85. GTK refuses the translation until the widgets are realized.
  if (!gtk_widget_translate_coordinates(widget, dialog->fixed, 0, 0, &x, &y)) return false;
  GtkAllocation allocation = {};
  gtk_widget_get_allocation(widget, &allocation);
  *rect = {x, y, x + allocation.width, y + allocation.height};
  return true;
}

bool GtkDialogClientSize(HWND dialog, int* width, int* height) {
  DialogView* view = ViewOfHandle(dialog);
  if (view == nullptr) return false;
  *width = gtk_widget_get_allocated_width(view->fixed);
  *height = gtk_widget_get_allocated_height(view->fixed);
  return true;
}

void GtkSelectRows(HWND list, const std::vector<int>& rows) {
  Window* record = WindowOf(list);
  if (record == nullptr || record->view == nullptr || record->kind != ControlKind::kListView)
    return;
  ControlView* view = ControlViewOf(*record);
  GtkTreeView* tree = GTK_TREE_VIEW(view->tree);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  // syncing is not set here, so the changes pass through SelectionChanged and reach the layer as
  // if the user had made them.
  gtk_tree_selection_unselect_all(selection);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(rows[i], -1);
    // Moving the cursor selects that row alone, so it is done for the first row, before the others
    // are added.
    if (i == 0) gtk_tree_view_set_cursor(tree, path, nullptr, FALSE);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
}

std::vector<int> GtkSelectedRows(HWND list) {
  std::vector<int> rows;
  Window* record = WindowOf(list);
  if (record == nullptr || record->view == nullptr || record->kind != ControlKind::kListView)
    return rows;
  // Reads what the widget shows, not what the state holds, so a caller can compare the two.
  GtkTreeSelection* selection =
      gtk_tree_view_get_selection(GTK_TREE_VIEW(ControlViewOf(*record)->tree));
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* at = paths; at != nullptr; at = at->next) {
    rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(at->data))[0]);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int> GtkTabOrder(HWND dialog) {
  std::vector<int> ids;
  DialogView* view = ViewOfHandle(dialog);
  if (view == nullptr) return ids;
  GtkWindow* window = GTK_WINDOW(view->window);
  // Focus moves only inside a window that has the keyboard.
  gtk_window_present(window);
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  // The window manager grants the focus in its own time, so events are handled until it arrives,
  // for at most 30 seconds.
  while (!gtk_window_has_toplevel_focus(window) && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  gtk_window_set_focus(window, nullptr);
  // Tab stops can number at most one per control plus inner ones; the bound ends the walk even if
  // the focus does not come back to its start.
  for (std::size_t step = 0; step <= 2 * view->controls.size(); ++step) {
    if (!gtk_widget_child_focus(view->window, GTK_DIR_TAB_FORWARD)) break;
    GtkWidget* focus = gtk_window_get_focus(window);
    int id = 0;
    for (const ControlView& control : view->controls) {
      // The focus may sit on a widget inside the control, as with the tree view in its scroller,
      // so ancestors count too. A focus outside the controls is noted as 0.
      if (focus == control.widget ||
          (focus != nullptr && gtk_widget_is_ancestor(focus, control.widget))) {
        id = control.control->id;
      }
    }
    // Two stops in a row within one control count once, and a return to the first id ends the
    // round: 5, 6, 6, 7, 5 gives 5, 6, 7.
    if (!ids.empty() && id == ids.back()) continue;
    if (!ids.empty() && id == ids.front()) break;
    ids.push_back(id);
  }
  return ids;
}

// An empty result means either no view or no tooltip, which for a static says that its text fits.
std::string GtkControlTooltip(HWND control) {
  Window* record = WindowOf(control);
  if (record == nullptr || record->view == nullptr) return "";
  gchar* tip = gtk_widget_get_tooltip_text(ControlViewOf(*record)->widget);
  std::string text = tip != nullptr ? tip : "";
  g_free(tip);
  return text;
}

bool GtkListAreas(HWND list, RECT* rows, RECT* horizontal_bar, RECT* vertical_bar) {
  Window* record = WindowOf(list);
  if (record == nullptr || record->view == nullptr || record->kind != ControlKind::kListView)
    return false;
  const ControlView& view = *ControlViewOf(*record);
  GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(view.widget);
  auto area = [&](GtkWidget* widget, RECT* rect) {
    *rect = {};
    // A scroll bar that is not needed is hidden or unmapped and yields an empty rectangle, so the
    // caller can tell it from one that takes up room.
    if (widget == nullptr || !gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget))
      return;
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, view.widget, 0, 0, &x, &y)) return;
    *rect = {x, y, x + gtk_widget_get_allocated_width(widget),
             y + gtk_widget_get_allocated_height(widget)};
  };
  area(view.tree, rows);
  area(gtk_scrolled_window_get_hscrollbar(scroller), horizontal_bar);
  area(gtk_scrolled_window_get_vscrollbar(scroller), vertical_bar);
  return true;
}

void GtkPumpPending() {
  // Without a display GTK is not initialised, and its event queue must not be touched.
  if (!EnsureGtk()) return;
  DrainPending();
}
