// zelto_drop_target X Y WIDTH HEIGHT: a window at that place on the screen that takes file drops as a
// file manager or a sequencer's track list would (XDND, "text/uri-list", copy), and prints "ready" once
// it is on the screen, "over" when a drag first moves over it (again after it left), then "drop URI"
// for each file dropped on it. Ends with its standard input or a signal.

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace
{

void received (GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer)
{
    gchar** uris = gtk_selection_data_get_uris (data);
    for (auto** uri = uris; uris != nullptr && *uri != nullptr; ++uri)
        std::printf ("drop %s\n", *uri);
    std::fflush (stdout);
    gtk_drag_finish (context, uris != nullptr, FALSE, time);
    g_strfreev (uris);
}

void say (const char* line)
{
    std::printf ("%s\n", line);
    std::fflush (stdout);
}

gboolean mapped (GtkWidget*, GdkEvent*, gpointer)
{
    say ("ready");
    return FALSE;
}

bool dragOver = false;

gboolean motion (GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)
{
    if (! dragOver)
        say ("over");
    dragOver = true;
    return FALSE; // the default handling answers the source
}

void left (GtkWidget*, GdkDragContext*, guint, gpointer)
{
    dragOver = false;
}

gboolean stop (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean inputEnded (gint, GIOCondition, gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 5 || ! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "usage: zelto_drop_target X Y WIDTH HEIGHT (with a display)\n");
        return 2;
    }
    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title (GTK_WINDOW (window), "Zelto drop target");
    gtk_window_set_default_size (GTK_WINDOW (window), std::atoi (argv[3]), std::atoi (argv[4]));
    gtk_window_move (GTK_WINDOW (window), std::atoi (argv[1]), std::atoi (argv[2]));

    static GtkTargetEntry uriList { const_cast<gchar*> ("text/uri-list"), 0, 0 };
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_ALL, &uriList, 1, GDK_ACTION_COPY);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (received), nullptr);
    g_signal_connect (window, "drag-motion", G_CALLBACK (motion), nullptr);
    g_signal_connect (window, "drag-leave", G_CALLBACK (left), nullptr);
    g_signal_connect (window, "map-event", G_CALLBACK (mapped), nullptr);
    g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), nullptr);

    g_unix_signal_add (SIGTERM, stop, nullptr);
    g_unix_signal_add (SIGINT, stop, nullptr);
    g_unix_fd_add (0, GIOCondition (G_IO_HUP | G_IO_ERR), inputEnded, nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    return 0;
}
