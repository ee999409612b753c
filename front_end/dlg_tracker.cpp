#include "front_end/dlg_tracker.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "front_end/window_placement.h"

namespace {

const QString placement_name = QStringLiteral("Cdlg_tracker");

} // namespace

Cdlg_tracker::Cdlg_tracker(QWidget* parent) : QDialog(parent) {
    setObjectName(placement_name);
    setWindowTitle(tr("Tracker"));
    tracker_ = new QLineEdit(this);
    user_ = new QLineEdit(this);
    pass_ = new QLineEdit(this);
    tracker_->setObjectName(QStringLiteral("tracker"));
    user_->setObjectName(QStringLiteral("user"));
    pass_->setObjectName(QStringLiteral("pass"));
    pass_->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(tr("Tracker:"), tracker_);
    form->addRow(tr("User name:"), user_);
    form->addRow(tr("Password:"), pass_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(360, sizeHint().height());
    restore_window_placement(this, placement_name);
}

void Cdlg_tracker::set_account(const Ctracker_account& account) {
    tracker_->setText(QString::fromStdString(account.tracker));
    user_->setText(QString::fromStdString(account.user));
    pass_->setText(QString::fromStdString(account.pass));
}

Ctracker_account Cdlg_tracker::account() const {
    return {tracker_->text().toStdString(), user_->text().toStdString(),
            pass_->text().toStdString()};
}

void Cdlg_tracker::done(int result) {
    save_window_placement(this, placement_name);
    QDialog::done(result);
}
