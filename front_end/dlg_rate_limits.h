#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

// A torrent's own upload and download limits, entered in KiB/s (0 for none).
// "OK" checks both: a value that fails is named, gets the focus, and the
// dialog stays open; otherwise it hands the limits on in bytes per second
// and closes.
class Cdlg_rate_limits : public QDialog {
    Q_OBJECT
public:
    // The current limits, in bytes per second (shown truncated to KiB/s).
    Cdlg_rate_limits(QWidget* parent, const QString& name, int upload, int download);

    // Checks and reads the controls; false (with the message shown) when a
    // value is not valid.
    bool read(int32_t& upload, int32_t& download);
    QString message() const;

    QLineEdit* upload_edit;
    QLineEdit* download_edit;
    QPushButton* ok_button;

signals:
    void limits_chosen(int upload, int download);

private:
    bool read_rate(QLineEdit* edit, int32_t& bytes_per_second);
    void ok();

    QLabel* message_;
};
