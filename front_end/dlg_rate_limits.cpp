#include "front_end/dlg_rate_limits.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <limits>

Cdlg_rate_limits::Cdlg_rate_limits(QWidget* parent, const QString& name, int upload, int download)
    : QDialog(parent) {
    setObjectName(QStringLiteral("Cdlg_rate_limits"));
    setWindowTitle(tr("Rate limits - ") + name);
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    upload_edit = new QLineEdit(QString::number(upload / 1024), this);
    download_edit = new QLineEdit(QString::number(download / 1024), this);
    for (QLineEdit* e : {upload_edit, download_edit}) {
        e->setValidator(digits);
        e->setMaximumWidth(120);
    }
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("rate_limits_message"));
    message_->setStyleSheet(QStringLiteral("color: #b00020"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_button = buttons->button(QDialogButtonBox::Ok);

    auto* form = new QFormLayout;
    form->addRow(tr("Upload rate (kbyte/s)"), upload_edit);
    form->addRow(tr("Download rate (kbyte/s)"), download_edit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("0 means no limit of its own."), this));
    layout->addLayout(form);
    layout->addWidget(message_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &Cdlg_rate_limits::ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool Cdlg_rate_limits::read_rate(QLineEdit* edit, int32_t& bytes_per_second) {
    bool ok = false;
    qlonglong kib = edit->text().trimmed().toLongLong(&ok);
    if (!ok || kib < 0 || kib > std::numeric_limits<int32_t>::max() / 1024) {
        message_->setText(tr("Please enter an integer between 0 and 2097151."));
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    bytes_per_second = static_cast<int32_t>(kib * 1024);
    return true;
}

bool Cdlg_rate_limits::read(int32_t& upload, int32_t& download) {
    message_->clear();
    return read_rate(upload_edit, upload) && read_rate(download_edit, download);
}

QString Cdlg_rate_limits::message() const {
    return message_->text();
}

void Cdlg_rate_limits::ok() {
    int32_t upload = 0;
    int32_t download = 0;
    if (!read(upload, download))
        return;
    emit limits_chosen(upload, download);
    accept();
}
