/*
 * Builds the options window as six tabs of controls and carries values between those controls and
 * a Coptions. The first showing pulls the current options through `read_options` and `load` fills
 * the controls; from then on the controls hold the user's edits. The Apply button runs `apply`,
 * which has `save` check and collect everything into a new Coptions and emits it with
 * `apply_options` only if nothing was refused. A refusal puts its reason in the message label and
 * brings the offending field's tab to the front. Nothing is stored here: whoever takes the signal
 * puts the options into effect.
 */
#include "front_end/dlg_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <limits>

#include "rpc/rpc_auth.h"
#include "rpc/rpc_server.h"

// Creates the controls first, as children of the window, and then places them on the tabs. Adding
// a control to a page's form, directly or inside a row layout, moves it under that page's widget,
// and `show_page_of` relies on this to find the tab a control sits on.
Cdlg_options::Cdlg_options(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Cdlg_options"));
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("options_pages"));
    // One validator serves all the number fields. It lets only digits be typed, so no minus sign,
    // but an empty field passes it too, and so does a number of any length; `read_number` catches
    // both of these. Text set by code, as `load` does, isn't filtered by it.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    auto number_edit = [&](const QString& tip) {
        auto* e = new QLineEdit(this);
        e->setValidator(digits);
        e->setMaximumWidth(120);
        e->setToolTip(tip);
        return e;
    };
    auto box = [&](const QString& text, const QString& tip) {
        auto* b = new QCheckBox(text, this);
        b->setToolTip(tip);
        return b;
    };
    admin_port_edit = number_edit(tr("The local port of the admin connection (zev and scripts); "
                                     "0 = any free port"));
    peer_port_edit = number_edit(tr("The port other peers dial to reach this client; "
                                    "0 = any free port"));
    tracker_port_edit = number_edit(tr("The UDP port of the built-in tracker; 0 = any free port"));
    upload_rate_edit = number_edit(tr("Upload limit of all torrents together; 0 = unlimited"));
    download_rate_edit = number_edit(tr("Download limit of all torrents together; 0 = unlimited"));
    alt_upload_rate_edit = number_edit(tr("Upload limit while the alternative limits are on "
                                          "(tray menu or View menu); 0 = unlimited"));
    alt_download_rate_edit = number_edit(tr("Download limit while the alternative limits are on "
                                            "(tray menu or View menu); 0 = unlimited"));
    upload_slots_edit = number_edit(tr("How many peers are uploaded to at the same time"));
    seeding_ratio_edit = number_edit(tr("A complete torrent stops once it has uploaded this many "
                                        "percent of its size; 0 = seeds without end"));
    peer_limit_edit = number_edit(tr("The most peers linked at once, over all torrents"));
    public_ipa_edit = new QLineEdit(this);
    public_ipa_edit->setToolTip(tr("The address trackers should give to peers, when it is not "
                                   "the one they see (a name or a dotted address); empty = "
                                   "the trackers decide"));
    // The index of an item is the very number kept in Coptions::encryption, since `load` and
    // `save` pass it on unchanged. Reordering these items or inserting one in the middle would
    // change the meaning of options already stored.
    encryption_box = new QComboBox(this);
    encryption_box->addItems({tr("Prefer plain"), tr("Prefer encrypted"), tr("Require encrypted")});
    encryption_box->setToolTip(tr("Prefer plain: plain links, encrypted when a peer drops a plain "
                                  "one. Prefer encrypted: the other way round. Require encrypted: "
                                  "plain links are refused both ways."));
    files_location_edit = new QLineEdit(this);
    files_location_edit->setToolTip(
        tr("Data goes to Incompletes/ of this folder, a copy of each .torrent file to "
           "Torrents/; empty = Documents/Harvane"));
    browse_button = new QPushButton(tr("Browse..."), this);
    ask_for_location_box =
        box(tr("Ask for location"), tr("Ask where the data of each opened torrent goes"));
    confirm_remove_box = box(tr("Ask before removing torrents"),
                             tr("Ask before a torrent leaves the list, with or without its data"));
    end_mode_box = box(tr("End mode"), tr("Ask every peer for the last pieces of a download, so "
                                          "that one slow peer does not hold up its end"));
    lower_process_priority_box =
        box(tr("Lower process priority"), tr("Run at a lower priority than other programs"));
    show_advanced_columns_box =
        box(tr("Show advanced columns"), tr("Show the state flags, hashes and peer addresses"));
    show_tray_icon_box =
        box(tr("Show tray icon"), tr("Keep an icon in the notification area; the window hides "
                                     "into it when minimised"));
    start_minimized_box = box(tr("Start minimized"), tr("Start hidden in the tray"));
    alt_speed_box = box(tr("Alternative limits on"),
                        tr("Use the alternative limits now (the tray menu turns them on and off)"));
    port_mapping_box = box(tr("Map port with UPnP / NAT-PMP"),
                           tr("Ask the router to forward the peer port to this computer, so "
                              "that peers outside can dial in"));
    dht_box = box(tr("Find peers through the DHT"),
                  tr("Take part in the Mainline DHT, which finds peers without a tracker "
                     "(torrents without trackers and magnet links need it)"));
    // 0 here is not "off", which is the check box's job. It stands for the peer port's number and
    // is kept as -1, because 0 in Coptions::dht_port means that the DHT is off.
    dht_port_edit = number_edit(tr("The DHT's UDP port; 0 = the peer port's number"));
    local_discovery_box = box(tr("Find peers on the local network"),
                              tr("Announce the torrents on the local network and take the "
                                 "peers other clients announce there"));
    rpc_port_edit = number_edit(tr("The HTTP port of the remote control (Transmission's RPC "
                                   "protocol and a web page); 0 = off"));
    rpc_bind_edit = new QLineEdit(this);
    rpc_bind_edit->setToolTip(tr("The address the remote control listens on: 127.0.0.1 for "
                                 "this computer only; any other address needs a password"));
    rpc_user_edit = new QLineEdit(this);
    rpc_user_edit->setToolTip(tr("The user name remote programs give"));
    // Holds only a newly typed password. The record in force stays in `rpc_password_record_`, and
    // the placeholder hints that there is one, so an empty field can mean "keep it".
    rpc_password_edit = new QLineEdit(this);
    rpc_password_edit->setEchoMode(QLineEdit::Password);
    rpc_password_edit->setToolTip(tr("A new password; only a salted hash of it is kept. Left "
                                     "empty, the password set stays."));
    rpc_clear_password_button = new QPushButton(tr("No password"), this);
    rpc_clear_password_button->setToolTip(tr("Remove the password (this computer only then)"));
    completed_location_edit = new QLineEdit(this);
    completed_location_edit->setPlaceholderText(tr("the files location"));
    completed_location_edit->setToolTip(
        tr("Where data complete in Incompletes/ moves to; empty = the files location itself"));
    show_add_dialog_box = box(tr("Show the add dialog"),
                              tr("Choose the folder and the files of each torrent as it is "
                                 "opened (Shift while opening shows it anyway)"));
    tracker_accounts_button = new QPushButton(tr("Tracker accounts..."), this);
    tracker_accounts_button->setToolTip(
        tr("User names and passwords for trackers that ask for a log-in"));
    apply_button = new QPushButton(tr("Apply"), this);
    // Shared by all the checks: `save` clears it before it starts, and the check that fails writes
    // its reason here.
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("options_message"));
    message_->setStyleSheet(QStringLiteral("color: #b00020"));

    // Added in the order of `page`.
    auto add_page = [&](const QString& title) {
        // Tabs get their index from the order of these calls, and `show_page` uses a `page` value
        // directly as that index. A new tab therefore needs its place in the enum and its call
        // here at the same position.
        auto* w = new QWidget(pages_);
        auto* form = new QFormLayout(w);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        pages_->addTab(w, title);
        return form;
    };
    // An explanatory line under the fields. Disabling the label only makes it look subdued, as it
    // takes no input anyway.
    auto note = [&](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setWordWrap(true);
        l->setEnabled(false);
        return l;
    };
    // Puts an upload and a download field side by side on one row with a common unit. The layout
    // is made without a parent; `addRow` then hands it to the form, which owns it from there on.
    // The unit must stay KiB/s, as `read_rate` multiplies by 1024.
    auto rate_pair = [&](QLineEdit* upload, QLineEdit* download) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(tr("Up"), this));
        row->addWidget(upload);
        row->addSpacing(16);
        row->addWidget(new QLabel(tr("Down"), this));
        row->addWidget(download);
        row->addWidget(new QLabel(tr("KiB/s"), this));
        row->addStretch();
        return row;
    };

    QFormLayout* downloads = add_page(tr("Downloads"));
    auto* location = new QHBoxLayout;
    location->addWidget(files_location_edit, 1);
    location->addWidget(browse_button);
    downloads->addRow(tr("Files location"), location);
    downloads->addRow(tr("Move completed downloads to"), completed_location_edit);
    downloads->addRow(QString(), show_add_dialog_box);
    downloads->addRow(QString(), ask_for_location_box);
    downloads->addRow(QString(), confirm_remove_box);

    QFormLayout* connection = add_page(tr("Connection"));
    connection->addRow(tr("Peer port"), peer_port_edit);
    connection->addRow(tr("Peer limit"), peer_limit_edit);
    connection->addRow(tr("Upload slots"), upload_slots_edit);
    connection->addRow(tr("Encryption"), encryption_box);
    connection->addRow(QString(), port_mapping_box);
    connection->addRow(QString(), dht_box);
    connection->addRow(tr("DHT port"), dht_port_edit);
    connection->addRow(QString(), local_discovery_box);
    auto* accounts = new QHBoxLayout;
    accounts->addWidget(tracker_accounts_button);
    accounts->addStretch();
    connection->addRow(tr("Tracker log-ins"), accounts);

    QFormLayout* speed = add_page(tr("Speed"));
    speed->addRow(tr("Rate limits"), rate_pair(upload_rate_edit, download_rate_edit));
    speed->addRow(tr("Alternative limits"),
                  rate_pair(alt_upload_rate_edit, alt_download_rate_edit));
    speed->addRow(QString(), alt_speed_box);
    speed->addRow(QString(), note(tr("0 = unlimited. The alternative limits (the turtle of other "
                                     "clients) are turned on and off from the tray menu.")));

    QFormLayout* seeding = add_page(tr("Seeding"));
    seeding->addRow(tr("Seeding ratio (%)"), seeding_ratio_edit);
    seeding->addRow(QString(), note(tr("0 = seed without end.")));

    QFormLayout* advanced = add_page(tr("Advanced"));
    advanced->addRow(tr("Admin port"), admin_port_edit);
    advanced->addRow(tr("Tracker port"), tracker_port_edit);
    advanced->addRow(tr("Public IP address"), public_ipa_edit);
    advanced->addRow(QString(), end_mode_box);
    advanced->addRow(QString(), lower_process_priority_box);
    advanced->addRow(QString(), show_advanced_columns_box);
    advanced->addRow(QString(), show_tray_icon_box);
    advanced->addRow(QString(), start_minimized_box);

    QFormLayout* remote = add_page(tr("Remote control"));
    remote->addRow(tr("Remote control port"), rpc_port_edit);
    remote->addRow(tr("Listen on"), rpc_bind_edit);
    remote->addRow(tr("User name"), rpc_user_edit);
    auto* password = new QHBoxLayout;
    password->addWidget(rpc_password_edit, 1);
    password->addWidget(rpc_clear_password_button);
    remote->addRow(tr("Password"), password);
    remote->addRow(QString(),
                   note(tr("0 = off. Programs that speak Transmission's RPC protocol "
                           "(transmission-remote, remote GUIs, media managers) and a browser "
                           "(http://127.0.0.1:PORT/) drive this client through it.")));

    // The message and Apply sit below the tabs rather than on one of them, so they stay visible
    // whichever page is open, and one Apply covers the fields of all pages.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(message_, 1);
    bottom->addWidget(apply_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(bottom);
    connect(apply_button, &QPushButton::clicked, this, &Cdlg_options::apply);
    // `open_tracker_accounts` is set from outside, and calling an empty std::function would throw,
    // hence the test; without it set, the button does nothing.
    connect(tracker_accounts_button, &QPushButton::clicked, this, [this] {
        if (open_tracker_accounts)
            open_tracker_accounts();
    });
    // Forgets the kept record as well as anything typed, so that the next `save` finds both empty
    // and hands on an empty record. Clearing the field alone would mean "unchanged". Until Apply
    // is pressed, nothing outside the window changes.
    connect(rpc_clear_password_button, &QPushButton::clicked, this, [this] {
        rpc_password_record_.clear();
        rpc_password_edit->clear();
        rpc_password_edit->setPlaceholderText(QString());
    });
    connect(browse_button, &QPushButton::clicked, this, [this] {
        // An empty result means the folder choice was cancelled, and the text typed before then
        // stays.
        QString folder = QFileDialog::getExistingDirectory(this, tr("Files location"),
                                                           files_location_edit->text());
        if (!folder.isEmpty())
            files_location_edit->setText(folder);
    });
}

// Relies on the values of `page` matching the order in which the constructor adds the tabs.
void Cdlg_options::show_page(page p) {
    pages_->setCurrentIndex(p);
}

// Finds the tab by asking each page's widget whether it contains the control, so fields can move
// between pages without a table to keep up to date. A control that is on no page leaves the
// current tab as it is.
void Cdlg_options::show_page_of(QWidget* control) {
    for (int i = 0; i < pages_->count(); i++)
        if (pages_->widget(i)->isAncestorOf(control))
            pages_->setCurrentIndex(i);
}

// Loads on the first showing only, so edits not yet applied survive hiding the window and showing
// it again. While `read_options` is unset, `loaded_` stays false and a later showing tries again.
// Options that change elsewhere after that appear only if `load` is called again.
void Cdlg_options::showEvent(QShowEvent* event) {
    if (!loaded_ && read_options) {
        loaded_ = true;
        load(read_options());
    }
    QWidget::showEvent(event);
}

// Overwrites every control, including edits not yet applied. A new option needs a line both here
// and in `save`, which starts from a fresh Coptions and would otherwise hand on that option's
// default.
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
    // Rates are kept in bytes per second and shown in KiB/s, rounded down: 1500 shows as 1, and a
    // later `save` turns that into 1024.
    upload_rate_edit->setText(QString::number(o.upload_rate / 1024));
    download_rate_edit->setText(QString::number(o.download_rate / 1024));
    upload_slots_edit->setText(QString::number(o.upload_slots));
    alt_upload_rate_edit->setText(QString::number(o.alt_upload_rate / 1024));
    alt_download_rate_edit->setText(QString::number(o.alt_download_rate / 1024));
    alt_speed_box->setChecked(o.alt_speed);
    confirm_remove_box->setChecked(o.confirm_remove);
    port_mapping_box->setChecked(o.port_mapping);
    // One number feeds two controls. 0 unticks the box; -1 ticks it and shows 0, for the peer
    // port's number; 6881 ticks it and shows 6881. `save` reverses this.
    dht_box->setChecked(o.dht_port != 0);
    dht_port_edit->setText(QString::number(o.dht_port > 0 ? o.dht_port : 0));
    local_discovery_box->setChecked(o.local_discovery);
    rpc_port_edit->setText(QString::number(o.rpc_port));
    rpc_bind_edit->setText(o.rpc_bind);
    rpc_user_edit->setText(o.rpc_user);
    // The record is remembered but not displayed. `save` hands it back when no new password is
    // typed, so applying some other option keeps the password.
    rpc_password_record_ = o.rpc_password_record;
    rpc_password_edit->clear();
    rpc_password_edit->setPlaceholderText(o.rpc_password_record.isEmpty() ? QString()
                                                                          : tr("(unchanged)"));
    encryption_box->setCurrentIndex(o.encryption);
}

// Parses in 64 bits, so that a number too large for int32_t is seen and refused instead of
// wrapping. With `port` the range is 0 to 65535: 70000 is refused there but accepted for a plain
// number, while 3000000000 is refused for both. Empty text fails the conversion and is refused
// too. On failure `value` is left alone and the message is set.
bool Cdlg_options::read_number(QLineEdit* edit, bool port, int32_t& value) {
    bool ok = false;
    qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (port && (!ok || v < 0 || v > 65535)) {
        message_->setText(tr("Please enter an integer between 0 and 65535."));
    } else if (!ok || v < std::numeric_limits<int32_t>::min() ||
               v > std::numeric_limits<int32_t>::max()) {
        message_->setText(tr("Please enter an integer."));
    } else {
        value = static_cast<int32_t>(v);
        return true;
    }
    // The tab has to come forward first, as a field on a hidden page can't show the cursor. With
    // its text selected, typing replaces the refused entry.
    show_page_of(edit);
    edit->setFocus();
    edit->selectAll();
    return false;
}

// Reads a KiB/s field into bytes per second. When `read_number` refuses the text, it has already
// set the message and moved the focus, so this just passes the failure on; `bytes_per_second`
// changes only on success.
bool Cdlg_options::read_rate(QLineEdit* edit, int32_t& bytes_per_second) {
    int32_t kib = 0;
    if (!read_number(edit, false, kib))
        return false;
    // Entered in KiB/s, kept in bytes per second.
    if (kib < 0 || kib > std::numeric_limits<int32_t>::max() / 1024) {
        // The limit is the int32_t maximum divided by 1024: 2097151 * 1024 = 2147482624 still
        // fits, while 2097152 * 1024 is 2147483648, one more than the type holds. The check must
        // come before the multiplication, since signed overflow is undefined.
        message_->setText(tr("Please enter an integer between 0 and 2097151."));
        show_page_of(edit);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    bytes_per_second = kib * 1024;
    return true;
}

// Collects into a local `r` and copies it to `o` only at the very end, so a refused entry leaves
// the caller's options untouched. Returns false with the message set in that case.
bool Cdlg_options::save(Coptions& o) {
    message_->clear();
    Coptions r;
    // The chain stops at the first field that fails, so one message is shown at a time and the
    // focus lands on the field it is about. The order here, not that of the tabs, decides which of
    // several bad entries is reported first.
    if (!read_number(admin_port_edit, true, r.admin_port) ||
        !read_number(peer_limit_edit, false, r.peer_limit) ||
        !read_number(peer_port_edit, true, r.peer_port) ||
        !read_number(seeding_ratio_edit, false, r.seeding_ratio) ||
        !read_number(tracker_port_edit, true, r.tracker_port) ||
        !read_rate(upload_rate_edit, r.upload_rate) ||
        !read_rate(download_rate_edit, r.download_rate) ||
        !read_number(upload_slots_edit, false, r.upload_slots) ||
        !read_rate(alt_upload_rate_edit, r.alt_upload_rate) ||
        !read_rate(alt_download_rate_edit, r.alt_download_rate) ||
        !read_number(rpc_port_edit, true, r.rpc_port) ||
        !read_number(dht_port_edit, true, r.dht_port))
        return false;
    // Folds the check box and the port into one number: unticked gives 0 whatever the port, ticked
    // with 0 gives -1, ticked with 6881 gives 6881. The port text has been checked by now even if
    // the box is unticked, so an empty port field is refused either way.
    if (!dht_box->isChecked())
        r.dht_port = 0;
    else if (r.dht_port == 0)
        r.dht_port = -1;
    // An empty address falls back to loopback, so clearing the field doesn't open the remote
    // control to other computers. The default goes into the options only; the field itself stays
    // empty.
    r.rpc_bind = rpc_bind_edit->text().trimmed();
    if (r.rpc_bind.isEmpty())
        r.rpc_bind = QStringLiteral("127.0.0.1");
    r.rpc_user = rpc_user_edit->text().trimmed();
    // A typed password is turned into a record at once, so the plain text doesn't enter the
    // options. It is not trimmed, unlike the user name, so spaces at its ends count. With nothing
    // typed, the remembered record is used, which is empty after "No password".
    r.rpc_password_record =
        rpc_password_edit->text().isEmpty()
            ? rpc_password_record_
            : QString::fromStdString(make_password_record(rpc_password_edit->text().toStdString()));
    // Checked only while the remote control is on, so settings that would be refused can still be
    // saved with port 0. It has to follow the password step, because the check gets the record
    // that will be in force. An empty string means no objection; otherwise its text is shown as it
    // is, and the focus goes to the address field whatever the objection was.
    if (r.rpc_port != 0) {
        Crpc_settings s;
        s.port = r.rpc_port;
        s.bind = r.rpc_bind.toStdString();
        s.user = r.rpc_user.toStdString();
        s.password_record = r.rpc_password_record.toStdString();
        if (std::string problem = Crpc_server::check(s); !problem.empty()) {
            message_->setText(QString::fromStdString(problem));
            show_page_of(rpc_bind_edit);
            rpc_bind_edit->setFocus();
            return false;
        }
    }
    // Nothing from here on can fail, so all checks are over before these controls are read.
    r.port_mapping = port_mapping_box->isChecked();
    r.local_discovery = local_discovery_box->isChecked();
    r.alt_speed = alt_speed_box->isChecked();
    r.confirm_remove = confirm_remove_box->isChecked();
    r.ask_for_location = ask_for_location_box->isChecked();
    r.encryption = encryption_box->currentIndex();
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

// The receiver of `apply_options` gets a complete set of options, not just the changed ones. After
// a refusal nothing is emitted, and the window keeps the entries for correction.
void Cdlg_options::apply() {
    Coptions o;
    if (save(o))
        emit apply_options(o);
}

// Gives the reason for the last refusal; empty before the first `save` and after one that
// succeeded.
QString Cdlg_options::message() const {
    return message_->text();
}
