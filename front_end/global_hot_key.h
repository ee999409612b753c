#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

// Ctrl+Shift+Q for the whole desktop, where the desktop lets a program take
// a key for itself: on X11 a passive grab on the root window. Elsewhere
// (Wayland, offscreen) or when another program holds the key, it stays
// inactive and the window's own shortcut serves instead.
class Cglobal_hot_key : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit Cglobal_hot_key(QObject* parent = nullptr);
    ~Cglobal_hot_key() override;

    bool active() const { return active_; }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

signals:
    void activated();

private:
    void release();

    bool active_ = false;
    void* connection_ = nullptr; // xcb_connection_t
    uint32_t root_ = 0;
    uint8_t keycode_ = 0;
};
