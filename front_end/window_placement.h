#pragma once

#include <QRect>
#include <QString>

class QWidget;

// Each dialog keeps its size and position in the settings, as the value
// "WindowPlacement" of a section named after the dialog ("Cdlg_torrent", ...).
// Restore before the window is first shown; save when it closes.
void restore_window_placement(QWidget* window, const QString& name);
void save_window_placement(const QWidget* window, const QString& name);

// A window's frame moved, then cut, so that it lies inside `available` (a
// screen's free area, in the same device-independent pixels): a placement
// saved on a larger screen or at another scale factor never runs off-screen.
QRect fitted_to_screen(const QRect& frame, const QRect& available);
// Fits a window (not maximised) to the screen under its centre, or the
// primary screen when none is.
void fit_window_to_screen(QWidget* window);
