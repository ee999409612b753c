#include "front_end/dlg_trackers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "front_end/dlg_tracker.h"
#include "front_end/engine_face.h"
#include "front_end/window_placement.h"

namespace {

const QString placement_name = QStringLiteral("Cdlg_trackers");
constexpr int row_id_role = Qt::UserRole;

} // namespace

Cdlg_trackers::Cdlg_trackers(QWidget* parent) : QDialog(parent) {
    setObjectName(placement_name);
    setWindowTitle(tr("Tracker accounts"));
    setSizeGripEnabled(true);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("tracker_list"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("Tracker"), tr("User")});
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &Cdlg_trackers::edit_command);

    insert_ = new QPushButton(tr("Insert..."), this);
    edit_ = new QPushButton(tr("Edit..."), this);
    delete_ = new QPushButton(tr("Delete"), this);
    ok_ = new QPushButton(tr("OK"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    ok_->setDefault(true);
    for (QPushButton* b : {insert_, edit_, delete_, cancel_})
        b->setAutoDefault(false);
    connect(insert_, &QPushButton::clicked, this, &Cdlg_trackers::insert_command);
    connect(edit_, &QPushButton::clicked, this, &Cdlg_trackers::edit_command);
    connect(delete_, &QPushButton::clicked, this, &Cdlg_trackers::delete_command);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(insert_);
    buttons->addWidget(edit_);
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(480, 280);
    restore_window_placement(this, placement_name);

    edit_account = [this](Ctracker_account& account) {
        Cdlg_tracker dialog(this);
        dialog.set_account(account);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        account = dialog.account();
        return true;
    };
}

void Cdlg_trackers::showEvent(QShowEvent* event) {
    // The items are made when the window first shows, one per account in
    // ascending row id order.
    if (!filled_) {
        filled_ = true;
        for (auto& [id, account] : accounts_)
            add_item(id);
        size_columns();
    }
    QDialog::showEvent(event);
}

void Cdlg_trackers::insert(const Ctracker_account& account) {
    int id = accounts_.empty() ? 0 : accounts_.rbegin()->first + 1;
    accounts_[id] = account;
    if (filled_)
        add_item(id);
}

Cbuffer Cdlg_trackers::accounts_buffer() const {
    Ctracker_accounts all;
    for (auto& [id, account] : accounts_)
        all.push_back(account);
    return all.write();
}

void Cdlg_trackers::add_item(int row_id) {
    auto* item = new QTreeWidgetItem;
    item->setData(0, row_id_role, row_id);
    show_item(item);
    list_->addTopLevelItem(item);
}

void Cdlg_trackers::show_item(QTreeWidgetItem* item) {
    auto i = accounts_.find(item->data(0, row_id_role).toInt());
    if (i == accounts_.end())
        return;
    // Column 0 the tracker, column 1 the user name; the password stays out.
    item->setText(0, QString::fromStdString(i->second.tracker));
    item->setText(1, QString::fromStdString(i->second.user));
}

void Cdlg_trackers::size_columns() {
    for (int c = 0; c < list_->columnCount(); c++)
        list_->resizeColumnToContents(c);
}

int Cdlg_trackers::focused_row_id() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? item->data(0, row_id_role).toInt() : -1;
}

void Cdlg_trackers::insert_command() {
    Ctracker_account account;
    if (!edit_account || !edit_account(account))
        return;
    insert(account);
    size_columns();
}

void Cdlg_trackers::edit_command() {
    auto i = accounts_.find(focused_row_id());
    if (i == accounts_.end() || !edit_account)
        return;
    Ctracker_account account = i->second;
    if (!edit_account(account))
        return;
    i->second = account;
    show_item(list_->currentItem());
}

void Cdlg_trackers::delete_command() {
    QTreeWidgetItem* item = list_->currentItem();
    if (!item)
        return;
    accounts_.erase(item->data(0, row_id_role).toInt());
    delete item;
}

void Cdlg_trackers::done(int result) {
    save_window_placement(this, placement_name);
    QDialog::done(result);
}

void run_trackers_dialog(QWidget* parent, Cengine_face& engine,
                         const std::function<int(Cdlg_trackers&)>& run) {
    Ctracker_accounts accounts;
    accounts.read(engine.get_trackers());
    Cdlg_trackers dialog(parent);
    for (const Ctracker_account& account : accounts)
        dialog.insert(account);
    int result = run ? run(dialog) : dialog.exec();
    if (result == QDialog::Accepted)
        engine.set_trackers(dialog.accounts_buffer());
}
