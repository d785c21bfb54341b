// The hand-off listener: URLs from a second start and from the browser host.
#include "app/plindor_app.h"
#include "intake/handoff_file.h"
#include "intake/socket_listener.h"
#include "prefs/app_paths.h"

#include <QCoreApplication>

void PlindorApp::start_socket_listener() {
    socket_listener = new SocketListener(APP_PORT, this);
    socket_listener->handoff_dir = handoff_dir(app_data_path());
    // Raised on the listener thread, handled here on the GUI thread, one at a time and in order.
    connect(socket_listener, &SocketListener::new_url_received, this, &PlindorApp::handle_new_url,
            Qt::QueuedConnection);
    connect(socket_listener, &SocketListener::new_video_url_received, this, &PlindorApp::handle_new_video_url,
            Qt::QueuedConnection);
    // A second start without a URL asks for the window.
    connect(socket_listener, &SocketListener::show_requested, this, &PlindorApp::show_window,
            Qt::QueuedConnection);
    // An installer replaces the program's files: the normal exit (settings and history saved,
    // unfinished downloads kept for the next start), without the question about running ones.
    connect(
        socket_listener, &SocketListener::quit_requested, this, [] { QCoreApplication::quit(); },
        Qt::QueuedConnection);
    socket_listener->start();
}
