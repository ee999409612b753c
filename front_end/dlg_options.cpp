#include "front_end/dlg_options.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <limits>

Cdlg_options::Cdlg_options(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Cdlg_options"));
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto number_edit = [&] {
        auto* e = new QLineEdit(this);
        e->setValidator(digits);
        e->setMaximumWidth(120);
        return e;
    };
    admin_port_edit = number_edit();
    peer_port_edit = number_edit();
    tracker_port_edit = number_edit();
    upload_rate_edit = number_edit();
    download_rate_edit = number_edit();
    upload_slots_edit = number_edit();
    seeding_ratio_edit = number_edit();
    peer_limit_edit = number_edit();
    public_ipa_edit = new QLineEdit(this);
    files_location_edit = new QLineEdit(this);
    completed_location_edit = new QLineEdit(this);
    completed_location_edit->setPlaceholderText(QStringLiteral("the files location"));
    show_add_dialog_box = new QCheckBox(QStringLiteral("Show the add dialog"), this);
    ask_for_location_box = new QCheckBox(QStringLiteral("Ask for location"), this);
    end_mode_box = new QCheckBox(QStringLiteral("End mode"), this);
    lower_process_priority_box = new QCheckBox(QStringLiteral("Lower process priority"), this);
    show_advanced_columns_box = new QCheckBox(QStringLiteral("Show advanced columns"), this);
    show_tray_icon_box = new QCheckBox(QStringLiteral("Show tray icon"), this);
    start_minimized_box = new QCheckBox(QStringLiteral("Start minimzed"), this);
    apply_button = new QPushButton(QStringLiteral("Apply"), this);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("options_message"));
    message_->setStyleSheet(QStringLiteral("color: #b00020"));

    auto* numbers = new QFormLayout;
    numbers->addRow(QStringLiteral("Admin port"), admin_port_edit);
    numbers->addRow(QStringLiteral("Peer port"), peer_port_edit);
    numbers->addRow(QStringLiteral("Tracker port"), tracker_port_edit);
    numbers->addRow(QStringLiteral("Upload rate (kbyte/s)"), upload_rate_edit);
    numbers->addRow(QStringLiteral("Download rate (kbyte/s)"), download_rate_edit);
    numbers->addRow(QStringLiteral("Upload slots"), upload_slots_edit);
    numbers->addRow(QStringLiteral("Seeding ratio"), seeding_ratio_edit);
    numbers->addRow(QStringLiteral("Peer limit"), peer_limit_edit);
    numbers->addRow(QStringLiteral("Public IP address"), public_ipa_edit);
    numbers->addRow(QStringLiteral("Files location"), files_location_edit);
    numbers->addRow(QStringLiteral("Move completed downloads to"), completed_location_edit);
    auto* boxes = new QVBoxLayout;
    for (QCheckBox* b :
         {ask_for_location_box, end_mode_box, lower_process_priority_box, show_advanced_columns_box,
          show_tray_icon_box, start_minimized_box, show_add_dialog_box})
        boxes->addWidget(b);
    boxes->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(numbers, 2);
    columns->addSpacing(24);
    columns->addLayout(boxes, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(message_, 1);
    bottom->addWidget(apply_button);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addStretch();
    layout->addLayout(bottom);
    connect(apply_button, &QPushButton::clicked, this, &Cdlg_options::apply);
}

void Cdlg_options::showEvent(QShowEvent* event) {
    if (!loaded_ && read_options) {
        loaded_ = true;
        load(read_options());
    }
    QWidget::showEvent(event);
}

void Cdlg_options::load(const Coptions& o) {
    admin_port_edit->setText(QString::number(o.admin_port));
    ask_for_location_box->setChecked(o.ask_for_location);
    end_mode_box->setChecked(o.end_mode);
    files_location_edit->setText(o.files_location);
    completed_location_edit->setText(o.completed_location);
    show_add_dialog_box->setChecked(o.show_add_dialog);
    lower_process_priority_box->setChecked(o.lower_process_priority);
    peer_limit_edit->setText(QString::number(o.peer_limit));
    peer_port_edit->setText(QString::number(o.peer_port));
    public_ipa_edit->setText(o.public_ipa);
    seeding_ratio_edit->setText(QString::number(o.seeding_ratio));
    show_advanced_columns_box->setChecked(o.show_advanced_columns);
    show_tray_icon_box->setChecked(o.show_tray_icon);
    start_minimized_box->setChecked(o.start_minimized);
    tracker_port_edit->setText(QString::number(o.tracker_port));
    upload_rate_edit->setText(QString::number(o.upload_rate / 1024));
    download_rate_edit->setText(QString::number(o.download_rate / 1024));
    upload_slots_edit->setText(QString::number(o.upload_slots));
}

bool Cdlg_options::read_number(QLineEdit* edit, bool port, int32_t& value) {
    bool ok = false;
    qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (port && (!ok || v < 0 || v > 65535)) {
        message_->setText(QStringLiteral("Please enter an integer between 0 and 65535."));
    } else if (!ok || v < std::numeric_limits<int32_t>::min() ||
               v > std::numeric_limits<int32_t>::max()) {
        message_->setText(QStringLiteral("Please enter an integer."));
    } else {
        value = static_cast<int32_t>(v);
        return true;
    }
    edit->setFocus();
    edit->selectAll();
    return false;
}

bool Cdlg_options::read_rate(QLineEdit* edit, int32_t& bytes_per_second) {
    int32_t kib = 0;
    if (!read_number(edit, false, kib))
        return false;
    // Entered in KiB/s, kept in bytes per second.
    if (kib < 0 || kib > std::numeric_limits<int32_t>::max() / 1024) {
        message_->setText(QStringLiteral("Please enter an integer between 0 and 2097151."));
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    bytes_per_second = kib * 1024;
    return true;
}

bool Cdlg_options::save(Coptions& o) {
    message_->clear();
    Coptions r;
    if (!read_number(admin_port_edit, true, r.admin_port) ||
        !read_number(peer_limit_edit, false, r.peer_limit) ||
        !read_number(peer_port_edit, true, r.peer_port) ||
        !read_number(seeding_ratio_edit, false, r.seeding_ratio) ||
        !read_number(tracker_port_edit, true, r.tracker_port) ||
        !read_rate(upload_rate_edit, r.upload_rate) ||
        !read_rate(download_rate_edit, r.download_rate) ||
        !read_number(upload_slots_edit, false, r.upload_slots))
        return false;
    r.ask_for_location = ask_for_location_box->isChecked();
    r.end_mode = end_mode_box->isChecked();
    r.files_location = files_location_edit->text();
    r.completed_location = completed_location_edit->text().trimmed();
    r.show_add_dialog = show_add_dialog_box->isChecked();
    r.lower_process_priority = lower_process_priority_box->isChecked();
    r.public_ipa = public_ipa_edit->text().trimmed();
    r.show_advanced_columns = show_advanced_columns_box->isChecked();
    r.show_tray_icon = show_tray_icon_box->isChecked();
    r.start_minimized = start_minimized_box->isChecked();
    o = r;
    return true;
}

void Cdlg_options::apply() {
    Coptions o;
    if (save(o))
        emit apply_options(o);
}

QString Cdlg_options::message() const {
    return message_->text();
}
