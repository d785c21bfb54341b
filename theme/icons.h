#pragma once
#include <QIcon>
#include <QString>
#include <array>

class QColor;
class QWidget;

// The program's own icon family, drawn as SVG (resources/src/icons) and shipped in the resource base
// as icons/<theme>/<name>_<size>.png with an @2x copy for each size, so every size the program
// uses is sharp at 100 % and 200 % scale.

// toolbar: add, remove, delete (with file), clear (finished), settings, filter;
// row actions: pause, play, folder, retry, delete; row menu: open, folder, copy, limit, network
// (connection), link (change address); settings pages: general, downloads, network; a failed
// download: error; dialog buttons: accept, reject; the details pane: details.
inline constexpr std::array<const char*, 21> ICON_NAMES{
    "add",       "remove", "delete",  "clear",  "settings", "filter",  "pause",
    "play",      "folder", "retry",   "open",   "copy",     "limit",   "general",
    "downloads", "error",  "network", "accept", "reject",   "details", "link"};
// The sizes rendered for each icon, in device-independent pixels.
inline constexpr std::array<int, 4> ICON_SIZES{16, 18, 20, 24};
inline constexpr std::array<int, 7> TRAY_ICON_SIZES{16, 20, 22, 24, 32, 48, 64};

// One icon in every rendered size, in the colours of the light or the dark theme (the dark theme's
// lighter strokes stay visible on its dark toolbar and rows). A null icon for an unknown name.
QIcon qlr_icon(const QString& name, bool dark_theme);
// The tray icon in the sizes tray hosts ask for; it reads on light and dark panels alike.
QIcon qlr_tray_icon();
// The same drawing in one colour, at every size the icon has.
QIcon recoloured_icon(const QIcon& icon, const QColor& colour);
// The buttons of a dialog carry the family's icons instead of the platform's stock pictures:
// accepting ones a check mark, rejecting ones a cross, destructive ones the bin; a button that
// names an icon in its "icon_name" property gets that one. The default button, filled with the
// accent, shows its icon in white like its text.
void dress_dialog_buttons(QWidget& dialog, bool dark_theme);
