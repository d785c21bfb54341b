#pragma once

// Makes SIGTERM and SIGINT end the event loop the ordinary way, so a session logout or a kill
// from a script still saves the settings and the history. Nothing on Windows, where a GUI
// process gets no such signals. Call once, after the application object exists.
void quit_on_termination_signals();
