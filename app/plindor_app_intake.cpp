// Placeholder: replaced by the hand-off listener work.
#include "app/plindor_app.h"
void PlindorApp::start_socket_listener() {}
