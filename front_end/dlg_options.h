#pragma once

#include <QWidget>
#include <functional>

#include "front_end/options.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The "Options" tab. It reads the options record once, when it is first
// shown, and on "Apply" hands a checked record on; a value that fails its
// check is named, gets the focus, and nothing is applied.
class Cdlg_options : public QWidget {
    Q_OBJECT
public:
    explicit Cdlg_options(QWidget* parent = nullptr);

    // Where the record comes from (the torrents page).
    std::function<Coptions()> read_options;

    // Fills the controls from a record (rates in KiB/s, truncated).
    void load(const Coptions& options);
    // Checks and reads the controls; false (with the message shown) when a
    // value is not valid.
    bool save(Coptions& options);
    // What the "Apply" button does.
    void apply();
    QString message() const;

    QLineEdit* admin_port_edit;
    QLineEdit* files_location_edit;
    QLineEdit* completed_location_edit;
    QCheckBox* show_add_dialog_box;
    QLineEdit* peer_limit_edit;
    QLineEdit* peer_port_edit;
    QLineEdit* public_ipa_edit;
    QLineEdit* seeding_ratio_edit;
    QLineEdit* tracker_port_edit;
    QLineEdit* upload_rate_edit;
    QLineEdit* download_rate_edit;
    QLineEdit* upload_slots_edit;
    QCheckBox* ask_for_location_box;
    QCheckBox* end_mode_box;
    QCheckBox* lower_process_priority_box;
    QCheckBox* show_advanced_columns_box;
    QCheckBox* show_tray_icon_box;
    QCheckBox* start_minimized_box;
    QPushButton* apply_button;

signals:
    void apply_options(const Coptions& options);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool read_number(QLineEdit* edit, bool port, int32_t& value);
    // A rate entered in KiB/s, as bytes per second.
    bool read_rate(QLineEdit* edit, int32_t& bytes_per_second);

    QLabel* message_;
    bool loaded_ = false;
};
