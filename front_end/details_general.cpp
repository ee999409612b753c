/*
 * Lays out a grid of captioned, read-only values for one torrent and refills it from the engine's
 * record. The widgets are made once in the constructor; after that update_tab looks up the
 * selected row's record and hands it, or null, to show_details. That method turns numbers, dates
 * and hashes into text and passes them to set_field, which leaves a widget alone when its text is
 * unchanged, so the steady refresh does not disturb what the user is reading. labels_ is indexed
 * by t_field; the magnet slot stays null because that value lives in a line edit.
 */
#include "front_end/details_general.h"

#include <QClipboard>
#include <QDateTime>
#include <QGridLayout>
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
    // Nothing downloaded leaves no divisor: 500 up and 0 down gives the infinity sign, 0 and 0
    // gives 0.00.
    if (downloaded <= 0)
        return uploaded > 0 ? QStringLiteral("\u221e") : QLocale().toString(0.0, 'f', 2);
    // Both sides become double first, so 1536 up and 1024 down gives 1.50; integer division would
    // cut it to 1.
    return QLocale().toString(double(uploaded) / double(downloaded), 'f', 2);
}

QString date_text(int64_t seconds) {
    // Without this a zero would be shown as a day in 1970. Negative values get the dash as well.
    if (seconds <= 0)
        return unknown;
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(),
                              QLocale::ShortFormat);
}

Cdetails_general::Cdetails_general(QWidget* parent) : Cdetails_tab(parent) {
    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* inner = new QWidget;
    // Two pairs of columns (caption, value) keep the tab low; long values
    // span both pairs.
    auto* grid = new QGridLayout(inner);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    // Makes the label and enters it in labels_. set_field and field() dereference the slot
    // unchecked, so each t_field but magnet needs one call here before the tab is filled.
    auto label = [&](t_field f, bool selectable) {
        auto* l = new QLabel(inner);
        // The number is the enumerator's value, so save_path is general_field_2; inserting an
        // enumerator renames the ones after it.
        l->setObjectName(QStringLiteral("general_field_%1").arg(int(f)));
        // Long names and paths must not widen the pane.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // QLabel guesses the format by default, and a torrent name or comment that looks like HTML
        // would be rendered as markup.
        l->setTextFormat(Qt::PlainText);
        if (selectable)
            l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        labels_[f] = l;
        return l;
    };
    auto caption = [&](const QString& text, int row, int column) {
        grid->addWidget(new QLabel(text, inner), row, column, Qt::AlignLeft | Qt::AlignTop);
    };
    // The value covers columns 1 to 3, beside its caption in column 0.
    auto wide = [&](const QString& text, int row, QWidget* value) {
        caption(text, row, 0);
        grid->addWidget(value, row, 1, 1, 3);
    };
    auto pair = [&](const QString& text, int row, int column, QWidget* value) {
        caption(text, row, column);
        grid->addWidget(value, row, column + 1);
    };
    piece_map_ = new Cpiece_map(inner);
    magnet_ = new QLineEdit(inner);
    magnet_->setObjectName(QStringLiteral("general_magnet"));
    magnet_->setReadOnly(true);
    copy_magnet_ = new QPushButton(tr("Copy"), inner);
    copy_magnet_->setToolTip(tr("Copy the magnet link to the clipboard"));
    copy_magnet_->setEnabled(false);
    // Reads the line edit at the moment of the click, so it copies the link of the torrent shown
    // then.
    connect(copy_magnet_, &QPushButton::clicked, this, [this] {
        if (!magnet_->text().isEmpty())
            QGuiApplication::clipboard()->setText(magnet_->text());
    });

    wide(tr("Name:"), 0, label(name, true));
    wide(tr("Info hash:"), 1, label(info_hash, true));
    wide(tr("Save path:"), 2, label(save_path, true));
    pair(tr("Pieces:"), 3, 0, label(pieces, false));
    grid->addWidget(piece_map_, 3, 2, 1, 2);
    pair(tr("Total size:"), 4, 0, label(size, false));
    pair(tr("Added:"), 4, 2, label(added, false));
    pair(tr("Selected size:"), 5, 0, label(selected_size, false));
    pair(tr("Completed:"), 5, 2, label(completed, false));
    pair(tr("Ratio:"), 6, 0, label(ratio, false));
    pair(tr("Private:"), 6, 2, label(private_flag, false));
    wide(tr("Created by:"), 7, label(created_by, true));
    wide(tr("Comment:"), 8, label(comment, true));
    // These calls need the labels made by label() above; before that the slots are null.
    labels_[comment]->setWordWrap(true);
    labels_[pieces]->setToolTip(tr("Piece count × piece size; the bar beside shows the pieces "
                                   "had, being downloaded and missing"));
    labels_[private_flag]->setToolTip(
        tr("A private torrent finds peers only through its trackers"));
    auto* magnet_row = new QHBoxLayout;
    magnet_row->addWidget(magnet_, 1);
    magnet_row->addWidget(copy_magnet_);
    caption(tr("Magnet link:"), 9, 0);
    grid->addLayout(magnet_row, 9, 1, 1, 3);
    // Row 10 holds nothing and takes the spare height, which keeps the rows above packed at the
    // top.
    grid->setRowStretch(10, 1);

    // The fields scroll when the pane is low.
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    // The inner widget follows the viewport's width, so the labels are squeezed to fit instead of
    // running out of sight.
    scroll->setWidgetResizable(true);
    // Values give way in width (they are elided by the label); only height scrolls.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    // With no row selected the engine is not asked; that case and a failed lookup both blank the
    // tab.
    if (row && engine.torrent_details(row->info_hash, details))
        show_details(&details);
    else
        show_details(nullptr);
}

void Cdetails_general::set_field(t_field f, const QString& text) {
    // The magnet field has to branch off here, as labels_ holds null for it.
    if (f == magnet) {
        // Setting the same text again would drop the user's selection.
        if (magnet_->text() != text)
            magnet_->setText(text);
        // Set on each call, also when the text is the same, so the button matches the link even on
        // the first blank fill.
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
        // The loop includes magnet, whose empty text also disables the Copy button. The ratio's
        // tooltip and the piece map are not fields and are cleared separately.
        for (int f = 0; f < field_count; f++)
            set_field(t_field(f), QString());
        labels_[ratio]->setToolTip(QString());
        piece_map_->set_pieces({});
        return;
    }
    set_field(name, text_of(d->name));
    // Hex is for display only; the engine is asked with the hash as the row holds it.
    set_field(info_hash, text_of(hex_encode(d->info_hash)));
    set_field(save_path, text_of(d->save_path));
    // Sizes are not known before a magnet link's info dictionary is in.
    bool known = d->size > 0 || !d->pieces.empty();
    set_field(size, known ? text_of(byte_text(d->size)) : unknown);
    set_field(selected_size, known ? text_of(byte_text(d->selected_size)) : unknown);
    // The piece list may be empty while the sizes are known. The count is then the size divided by
    // the piece size, rounded up: 1000000 bytes in pieces of 262144 is 3.8, so 4. A size of 0
    // gives 0 and ends as the dash below.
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
    // The tooltip carries the two totals behind the ratio, so it must be renewed together with it.
    labels_[ratio]->setToolTip(
        tr("Uploaded %1, downloaded %2 (all sessions)")
            .arg(text_of(byte_text(d->total_uploaded)), text_of(byte_text(d->total_downloaded))));
    set_field(comment, text_of(d->comment));
    set_field(created_by, text_of(d->created_by));
    set_field(private_flag, d->private_torrent ? tr("Yes") : tr("No"));
    set_field(magnet, text_of(d->magnet_link));
    piece_map_->set_pieces(d->pieces);
}
