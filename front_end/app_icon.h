#pragma once

#include <QIcon>

// The program's icon (window, tray): a green arrow into a dark disc, drawn
// here so that it needs no image plug-in.
QIcon harvane_icon();
// A theme icon, else the given standard icon of the style.
QIcon theme_icon(const char* name, int standard_pixmap);
