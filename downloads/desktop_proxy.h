#pragma once

// Makes the desktop's proxy settings, as Qt reads them (GNOME or KDE settings, a PAC script, through
// libproxy where Qt was built with it), the last source of "the system's proxy" after the *_proxy
// variables. Once per program, before the first download starts; Windows has its own lookup.
void install_desktop_proxy_lookup();
