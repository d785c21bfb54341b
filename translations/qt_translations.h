#pragma once
#include <QString>

// Loads Qt's own translations (the texts of its standard buttons and dialogs: Yes, No, Cancel, the
// file chooser) for a catalogue language and installs them in the running application, replacing
// those of an earlier call. Looks in the "translations" folder beside the executable first (where a
// Windows installation ships them), then in Qt's own translations folder. False when Qt has no
// translation for the language (hi) or none is installed; the standard buttons (OK, Cancel, Yes,
// No) then come from our own catalogue and Qt's other texts stay English.
bool install_qt_translations(const QString& code);
