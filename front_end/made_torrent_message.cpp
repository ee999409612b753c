#include "front_end/made_torrent_message.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Cmade_torrent_message::Cmade_torrent_message(QWidget* parent, const QString& output,
                                             const QString& info_hash)
    : QDialog(parent) {
    setObjectName(QStringLiteral("Cmade_torrent_message"));
    setWindowTitle(QStringLiteral("Torrent made"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* where = new QLabel(QStringLiteral("Written to %1").arg(output), this);
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    where->setWordWrap(true);
    hash_ = new QLineEdit(info_hash, this);
    hash_->setReadOnly(true);
    hash_->setMinimumWidth(hash_->fontMetrics().horizontalAdvance(info_hash) + 16);
    copy_ = new QPushButton(QStringLiteral("&Copy"), this);
    copy_->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);

    auto* hash_row = new QHBoxLayout;
    hash_row->addWidget(new QLabel(QStringLiteral("Info hash:"), this));
    hash_row->addWidget(hash_, 1);
    hash_row->addWidget(copy_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(where);
    layout->addLayout(hash_row);
    layout->addWidget(buttons);

    connect(copy_, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(hash_->text()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}
