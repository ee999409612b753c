#pragma once

#include <QBasicTimer>
#include <QFrame>

class QLabel;
class QToolButton;

// A strip above the tabs that tells of a refusal or a no-op (a file that is
// not a torrent, a torrent already open, a bad link) until it is closed or,
// after a while, on its own. A new message replaces the shown one.
class Cmessage_bar : public QFrame {
    Q_OBJECT
public:
    explicit Cmessage_bar(QWidget* parent = nullptr);

    void show_message(const QString& text);
    QString text() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QLabel* label_;
    QToolButton* close_;
    QBasicTimer timer_;
};
