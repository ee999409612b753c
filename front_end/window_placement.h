#pragma once

#include <QString>

class QWidget;

// Each dialog keeps its size and position in the settings, as the value
// "WindowPlacement" of a section named after the dialog ("Cdlg_files", ...).
// Restore before the window is first shown; save when it closes.
void restore_window_placement(QWidget* window, const QString& name);
void save_window_placement(const QWidget* window, const QString& name);
