#include "front_end/details_general.h"

#include <QClipboard>
#include <QDateTime>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "foundation/text.h"
#include "front_end/engine_face.h"
#include "front_end/piece_map.h"
#include "front_end/torrent_rows.h"
#include "front_end/unit_text.h"
#include "torrent/torrent_details.h"

namespace {

const QString unknown = QStringLiteral("\u2014");

QString text_of(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

QString ratio_text(int64_t uploaded, int64_t downloaded) {
    if (downloaded <= 0)
        return uploaded > 0 ? QStringLiteral("\u221e") : QLocale().toString(0.0, 'f', 2);
    return QLocale().toString(double(uploaded) / double(downloaded), 'f', 2);
}

QString date_text(int64_t seconds) {
    if (seconds <= 0)
        return unknown;
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(),
                              QLocale::ShortFormat);
}

Cdetails_general::Cdetails_general(QWidget* parent) : Cdetails_tab(parent) {
    auto* inner = new QWidget;
    auto* form = new QFormLayout(inner);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto label = [&](t_field f, bool selectable) {
        auto* l = new QLabel(inner);
        l->setObjectName(QStringLiteral("general_field_%1").arg(int(f)));
        // Long names and paths must not widen the pane.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setTextFormat(Qt::PlainText);
        if (selectable)
            l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        labels_[f] = l;
        return l;
    };
    piece_map_ = new Cpiece_map(inner);
    magnet_ = new QLineEdit(inner);
    magnet_->setObjectName(QStringLiteral("general_magnet"));
    magnet_->setReadOnly(true);
    copy_magnet_ = new QPushButton(tr("Copy"), inner);
    copy_magnet_->setToolTip(tr("Copy the magnet link to the clipboard"));
    copy_magnet_->setEnabled(false);
    connect(copy_magnet_, &QPushButton::clicked, this, [this] {
        if (!magnet_->text().isEmpty())
            QGuiApplication::clipboard()->setText(magnet_->text());
    });

    form->addRow(tr("Name:"), label(name, true));
    form->addRow(tr("Info hash:"), label(info_hash, true));
    form->addRow(tr("Save path:"), label(save_path, true));
    form->addRow(tr("Total size:"), label(size, false));
    form->addRow(tr("Selected size:"), label(selected_size, false));
    form->addRow(tr("Pieces:"), label(pieces, false));
    form->addRow(QString(), piece_map_);
    form->addRow(tr("Added:"), label(added, false));
    form->addRow(tr("Completed:"), label(completed, false));
    form->addRow(tr("Ratio:"), label(ratio, false));
    form->addRow(tr("Comment:"), label(comment, true));
    form->addRow(tr("Created by:"), label(created_by, true));
    form->addRow(tr("Private:"), label(private_flag, false));
    labels_[comment]->setWordWrap(true);
    labels_[pieces]->setToolTip(tr("Piece count × piece size; the bar below shows the pieces "
                                   "had, being downloaded and missing"));
    labels_[private_flag]->setToolTip(
        tr("A private torrent finds peers only through its trackers"));
    auto* magnet_row = new QHBoxLayout;
    magnet_row->addWidget(magnet_, 1);
    magnet_row->addWidget(copy_magnet_);
    form->addRow(tr("Magnet link:"), magnet_row);

    // The fields scroll when the pane is low.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

void Cdetails_general::update_tab(Cengine_face& engine, const Ctorrent_rows& rows, bool shown) {
    if (!shown)
        return;
    Ctorrent_details details;
    const torrent_row* row = rows.selected_row();
    if (row && engine.torrent_details(row->info_hash, details))
        show_details(&details);
    else
        show_details(nullptr);
}

void Cdetails_general::set_field(t_field f, const QString& text) {
    if (f == magnet) {
        // Setting the same text again would drop the user's selection.
        if (magnet_->text() != text)
            magnet_->setText(text);
        copy_magnet_->setEnabled(!text.isEmpty());
    } else if (labels_[f]->text() != text) {
        labels_[f]->setText(text);
    }
}

QString Cdetails_general::field(t_field f) const {
    return f == magnet ? magnet_->text() : labels_[f]->text();
}

void Cdetails_general::show_details(const Ctorrent_details* d) {
    if (!d) {
        for (int f = 0; f < field_count; f++)
            set_field(t_field(f), QString());
        labels_[ratio]->setToolTip(QString());
        piece_map_->set_pieces({});
        return;
    }
    set_field(name, text_of(d->name));
    set_field(info_hash, text_of(hex_encode(d->info_hash)));
    set_field(save_path, text_of(d->save_path));
    // Sizes are not known before a magnet link's info dictionary is in.
    bool known = d->size > 0 || !d->pieces.empty();
    set_field(size, known ? text_of(byte_text(d->size)) : unknown);
    set_field(selected_size, known ? text_of(byte_text(d->selected_size)) : unknown);
    int64_t count = int64_t(d->pieces.size());
    if (!count && d->piece_size > 0)
        count = (d->size + d->piece_size - 1) / d->piece_size;
    set_field(pieces, count && d->piece_size > 0
                          ? tr("%1 × %2").arg(QLocale().toString(qlonglong(count)),
                                              text_of(byte_text(d->piece_size)))
                          : unknown);
    set_field(added, date_text(d->added_time));
    set_field(completed, date_text(d->completed_time));
    set_field(ratio, ratio_text(d->total_uploaded, d->total_downloaded));
    labels_[ratio]->setToolTip(
        tr("Uploaded %1, downloaded %2 (all sessions)")
            .arg(text_of(byte_text(d->total_uploaded)), text_of(byte_text(d->total_downloaded))));
    set_field(comment, text_of(d->comment));
    set_field(created_by, text_of(d->created_by));
    set_field(private_flag, d->private_torrent ? tr("Yes") : tr("No"));
    set_field(magnet, text_of(d->magnet_link));
    piece_map_->set_pieces(d->pieces);
}
