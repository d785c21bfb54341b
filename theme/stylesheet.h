#pragma once
#include <QString>

// The text of one theme file, get_base_path()/themes/<file_name>; empty text (and one console
// line) when the file is missing or cannot be read.
QString load_stylesheet(const QString& file_name);
