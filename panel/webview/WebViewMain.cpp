// zelto-webview ORIGIN: the panel page in a WebKitGTK view inside a GtkPlug, for the editor to
// embed over XEmbed. It runs as a process of its own so that the host process never loads GTK or
// WebKit and a crashed web engine never takes the host down. The page's address carries its token,
// so it comes over the command pipe, never as an argument: other local users can read a process's
// arguments.
//
// Protocol, one line per message:
//   stdout: "window ID"  the plug's X window, once, when it exists
//           "open URL"   the user followed a link away from ORIGIN; it was refused here, and the
//                        parent may open it elsewhere (at most one a second; scripts' navigations
//                        are refused without a word)
//           "ended"      the web content process ended; the page is gone
//           "drag started" / "drag refused"  the answer to each "drag"
//   stdin:  "load URL"   loads URL when it lies under ORIGIN + "/"; the first one is the start page
//           "drag PATH"  drags the file at PATH (absolute) out of the window as a copy, while the
//                        left button is held over it. The press went to this process's window, so
//                        only this process can take the pointer for the drag.
// Lines may be up to 1 MiB long. End of stdin (the parent closed it or died) quits at once. Nothing
// else goes to stdout; errors go to stderr. Exit status 0 after end of stdin, 2 for bad arguments or
// when no display can be opened.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include "BrowserHandOff.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

constexpr std::size_t kMaxLine = 1 << 20; // a page's address carries the UI settings; 1 MiB is plenty

struct App
{
    std::string origin; // "http://127.0.0.1:PORT"
    int commandsFd = -1;
    int replyFd = -1;
    std::string pending; // an incomplete command line
    bool skipping = false; // inside an overlong line, dropped up to its end
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    std::string dragUri; // the file being dragged, as a URI
    zelto::BrowserHandOff handOff;
};

void fail (const char* what)
{
    std::fprintf (stderr, "zelto-webview: %s\n", what);
}

bool underOrigin (const App& app, const char* url)
{
    const auto prefix = app.origin + "/";
    return url != nullptr && std::strncmp (url, prefix.c_str(), prefix.size()) == 0;
}

void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// Writes one whole line; a parent that stopped reading is gone, and then so are we.
void reply (App& app, const std::string& line)
{
    const auto text = line + "\n";
    std::size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (app.replyFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            quit();
            return;
        }
        done += std::size_t (n);
    }
}

// Whether the left button is down over the window, as it is while the user drags from the page.
bool leftButtonHeld (App& app)
{
    auto* window = gtk_widget_get_window (app.plug);
    auto* seat = window != nullptr ? gdk_display_get_default_seat (gdk_window_get_display (window)) : nullptr;
    auto* pointer = seat != nullptr ? gdk_seat_get_pointer (seat) : nullptr;
    if (pointer == nullptr)
        return false;
    GdkModifierType mask {};
    gdk_window_get_device_position (window, pointer, nullptr, nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

bool startDrag (App& app, const std::string& path)
{
    if (path.empty() || path[0] != '/' || ! g_file_test (path.c_str(), G_FILE_TEST_IS_REGULAR) || ! leftButtonHeld (app))
        return false;
    gchar* uri = g_filename_to_uri (path.c_str(), nullptr, nullptr);
    if (uri == nullptr)
        return false;
    app.dragUri = uri;
    g_free (uri);
    auto* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add_uri_targets (targets, 0);
    auto* context = gtk_drag_begin_with_coordinates (app.plug, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref (targets);
    return context != nullptr;
}

void dragDataGet (GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto& app = *static_cast<App*> (user);
    gchar* uris[] = { const_cast<gchar*> (app.dragUri.c_str()), nullptr };
    if (! app.dragUri.empty())
        gtk_selection_data_set_uris (data, uris);
}

void command (App& app, const std::string& line)
{
    static const std::string load = "load ";
    static const std::string drag = "drag ";
    if (line.compare (0, drag.size(), drag) == 0)
    {
        reply (app, startDrag (app, line.substr (drag.size())) ? "drag started" : "drag refused");
        return;
    }
    if (line.compare (0, load.size(), load) != 0)
    {
        fail (("unknown command: " + line.substr (0, 40)).c_str());
        return;
    }
    const auto url = line.substr (load.size());
    if (underOrigin (app, url.c_str()))
        webkit_web_view_load_uri (app.view, url.c_str());
    else
        fail ("refused to load a page from another origin");
}

gboolean commandsReady (gint fd, GIOCondition, gpointer data)
{
    auto& app = *static_cast<App*> (data);
    char buffer[4096];
    const auto n = ::read (fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (n <= 0)
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    for (ssize_t i = 0; i < n; ++i)
    {
        const char c = buffer[i];
        if (c == '\n')
        {
            if (! app.skipping)
                command (app, app.pending);
            app.pending.clear();
            app.skipping = false;
        }
        else if (! app.skipping)
        {
            app.pending += c;
            if (app.pending.size() > kMaxLine)
            {
                fail ("dropped an overlong command");
                app.pending.clear();
                app.skipping = true;
            }
        }
    }
    return G_SOURCE_CONTINUE;
}

gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& app = *static_cast<App*> (data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE; // the default: show what the panel's own server sent

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    auto* request = webkit_navigation_action_get_request (action);
    const char* url = request != nullptr ? webkit_uri_request_get_uri (request) : nullptr;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && underOrigin (app, url))
    {
        webkit_policy_decision_use (decision);
        return TRUE;
    }
    webkit_policy_decision_ignore (decision);
    if (url != nullptr && *url != 0 && std::strchr (url, '\n') == nullptr && ! zelto::BrowserHandOff::isLocalOrNumericAddress (url)
        && app.handOff.allow (webkit_navigation_action_is_user_gesture (action) != FALSE, zelto::BrowserHandOff::Clock::now()))
        reply (app, std::string ("open ") + url);
    return TRUE;
}

void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    reply (*static_cast<App*> (data), "ended");
}

gboolean noContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

void plugDestroyed (GtkWidget*, gpointer)
{
    quit();
}

gboolean denyPermission (WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny (request);
    return TRUE;
}

// Moves a standard stream to a descriptor of its own that no child process inherits, and leaves the
// standard number pointing at NAME: the web engine's helper processes must not hold the protocol
// pipes open, or the parent would see no end of file when this process goes.
int takeOver (int fd, const char* name, int flags)
{
    const int own = ::fcntl (fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        return -1;
    const int other = ::open (name, flags | O_CLOEXEC);
    if (other >= 0)
    {
        ::dup2 (other, fd);
        ::close (other);
    }
    return own;
}

} // namespace

int main (int argc, char** argv)
{
    // the origin alone: a host and port, nothing after them
    if (argc != 2 || std::strncmp (argv[1], "http://", 7) != 0 || argv[1][7] == 0 || std::strpbrk (argv[1] + 7, "/?#@") != nullptr)
    {
        fail ("usage: zelto-webview ORIGIN (like http://127.0.0.1:PORT; the page comes as \"load URL\" on stdin)");
        return 2;
    }
    std::signal (SIGPIPE, SIG_IGN);

    App app;
    app.origin = argv[1];
    app.commandsFd = takeOver (STDIN_FILENO, "/dev/null", O_RDONLY);
    app.replyFd = takeOver (STDOUT_FILENO, "/dev/null", O_WRONLY);
    if (app.commandsFd < 0 || app.replyFd < 0)
    {
        fail ("no standard input or output");
        return 2;
    }

    // WebKitGTK embedded in an X11 window needs the X11 backend, whatever the session offers.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
    {
        fail ("cannot open the display");
        return 2;
    }

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    app.view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_settings (settings));
    g_object_unref (settings);

    const GdkRGBA background { 11.0 / 255.0, 11.0 / 255.0, 12.0 / 255.0, 1.0 };
    webkit_web_view_set_background_color (app.view, &background);

    g_signal_connect (app.view, "decide-policy", G_CALLBACK (decidePolicy), &app);
    g_signal_connect (app.view, "web-process-terminated", G_CALLBACK (webProcessTerminated), &app);
    g_signal_connect (app.view, "context-menu", G_CALLBACK (noContextMenu), nullptr);
    g_signal_connect (app.view, "permission-request", G_CALLBACK (denyPermission), nullptr);

    auto* plug = gtk_plug_new (0);
    app.plug = plug;
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (app.view));
    g_signal_connect (plug, "destroy", G_CALLBACK (plugDestroyed), nullptr);
    // drags out of the page start from the plug, so that the web view's own drag handlers stay out
    g_signal_connect (plug, "drag-data-get", G_CALLBACK (dragDataGet), &app);
    gtk_widget_show_all (plug);

    reply (app, "window " + std::to_string (gtk_plug_get_id (GTK_PLUG (plug))));

    g_unix_fd_add (app.commandsFd, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), commandsReady, &app);
    gtk_main();
    // The parent is gone or wants us gone: no orderly teardown of the engine (its exit handlers can
    // take a while); its processes end with their connection to this one.
    ::_exit (0);
}
