#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <functional>

#include "foundation/alert.h"

class QWidget;

// Shows the engine's level 0 alerts (it could not start; it found state.bin
// damaged and kept it aside) in a message box over the window, each once. A
// box still open takes the later ones below its text.
class Cengine_failures : public QObject {
    Q_OBJECT
public:
    // `alerts` gives the engine's own alerts, oldest first; it is read once
    // a second from the interface thread.
    Cengine_failures(QWidget* window, std::function<Calerts()> alerts);

    // Reads the alerts now (the timer calls it).
    void poll();
    QMessageBox* box() const { return box_; }

private:
    QWidget* window_;
    std::function<Calerts()> alerts_;
    size_t told_ = 0; // level 0 alerts shown so far
    QPointer<QMessageBox> box_;
};
