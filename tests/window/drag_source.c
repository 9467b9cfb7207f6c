/* A drag source for the window tests: a small window at a given place that
 * offers the files named on its command line as text/uri-list, the way a file
 * manager does, and quits when the drag has ended.
 *
 * drag_source X Y FILE... */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;
static int failed;

static void GetData(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                    guint time, gpointer user_data) {
  (void)widget;
  (void)context;
  (void)info;
  (void)time;
  (void)user_data;
  gtk_selection_data_set_uris(data, uris);
}

static void DragEnded(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget;
  (void)context;
  (void)user_data;
  printf("drag ended\n");
  fflush(stdout);
  gtk_main_quit();
}

/* A drag that ends without a drop (no target took it) exits with 1, so the
 * test can drag again. */
static gboolean DragFailed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result,
                           gpointer user_data) {
  (void)widget;
  (void)context;
  (void)user_data;
  printf("drag failed (%d)\n", (int)result);
  fflush(stdout);
  failed = 1;
  return FALSE;
}

/* The target under the pointer has answered that it takes the drop. */
static void ActionChanged(GdkDragContext* context, GdkDragAction action, gpointer user_data) {
  (void)context;
  (void)user_data;
  if (action != 0) {
    printf("drag accepted\n");
    fflush(stdout);
  }
}

static void DragBegan(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  (void)widget;
  (void)user_data;
  g_signal_connect(context, "action-changed", G_CALLBACK(ActionChanged), NULL);
  printf("drag began\n");
  fflush(stdout);
}

static gboolean Mapped(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget;
  (void)event;
  (void)user_data;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: drag_source X Y FILE...\n");
    return 2;
  }
  uris = g_new0(gchar*, (gsize)argc - 2);
  for (int i = 3; i < argc; ++i) {
    uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
    if (uris[i - 3] == NULL) return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(GetData), NULL);
  g_signal_connect(box, "drag-begin", G_CALLBACK(DragBegan), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(DragFailed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(DragEnded), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(Mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(uris);
  return failed;
}
