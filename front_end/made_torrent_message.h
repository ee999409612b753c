#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Shown once a torrent has been made: where it was written and its info hash,
// with a button that copies the hash to the clipboard. It does not hold up the
// window that made it (not modal) and deletes itself when closed.
class Cmade_torrent_message : public QDialog {
    Q_OBJECT
public:
    Cmade_torrent_message(QWidget* parent, const QString& output, const QString& info_hash);

    QLineEdit* hash_edit() const { return hash_; }
    QPushButton* copy_button() const { return copy_; }

private:
    QLineEdit* hash_;
    QPushButton* copy_;
};
