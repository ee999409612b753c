#pragma once

#include <QWidget>
#include <functional>

#include "front_end/options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

// The "Options" tab: pages Downloads, Connection, Speed, Seeding, Advanced
// and Remote control. It reads the options record once,
// when it is first shown, and on "Apply" hands a checked record on; a value
// that fails its check is named, its page shown, it gets the focus, and
// nothing is applied.
class Cdlg_options : public QWidget {
    Q_OBJECT
public:
    enum page {
        downloads_page,
        connection_page,
        speed_page,
        seeding_page,
        advanced_page,
        remote_control_page
    };

    explicit Cdlg_options(QWidget* parent = nullptr);
    void show_page(page p);
    QTabWidget* pages() const { return pages_; }

    // Where the record comes from (the torrents page).
    std::function<Coptions()> read_options;
    // Opens the tracker accounts dialog (the main window's).
    std::function<void()> open_tracker_accounts;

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
    QLineEdit* alt_upload_rate_edit;
    QLineEdit* alt_download_rate_edit;
    QPushButton* browse_button;
    // Prefer plain, prefer encrypted, require encrypted (encryption_mode).
    QComboBox* encryption_box;
    QCheckBox* ask_for_location_box;
    QCheckBox* end_mode_box;
    QCheckBox* lower_process_priority_box;
    QCheckBox* show_advanced_columns_box;
    QCheckBox* show_tray_icon_box;
    QCheckBox* start_minimized_box;
    QCheckBox* alt_speed_box;
    QCheckBox* confirm_remove_box;
    QCheckBox* port_mapping_box;
    QCheckBox* dht_box;
    // Empty or 0: the peer port's number.
    QLineEdit* dht_port_edit;
    QCheckBox* local_discovery_box;
    QLineEdit* rpc_port_edit;
    QLineEdit* rpc_bind_edit;
    QLineEdit* rpc_user_edit;
    // A new password; left empty, the one set stays.
    QLineEdit* rpc_password_edit;
    QPushButton* rpc_clear_password_button;
    // "Tracker accounts...": the log-ins of private trackers, kept by the
    // engine apart from the options record.
    QPushButton* tracker_accounts_button;
    QPushButton* apply_button;

signals:
    void apply_options(const Coptions& options);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool read_number(QLineEdit* edit, bool port, int32_t& value);
    // A rate entered in KiB/s, as bytes per second.
    bool read_rate(QLineEdit* edit, int32_t& bytes_per_second);

    // Shows the page that holds a control that failed its check.
    void show_page_of(QWidget* control);

    QTabWidget* pages_;
    QLabel* message_;
    QString rpc_password_record_; // as loaded, or cleared

    bool loaded_ = false;
};
