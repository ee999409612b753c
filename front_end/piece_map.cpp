#include "front_end/piece_map.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "torrent/torrent_details.h"

namespace {

const QColor downloading_colour(0x3c, 0xb3, 0x71);

// `share` of the way from `from` to `to`.
QRgb blend(QRgb from, QRgb to, double share) {
    auto mix = [share](int a, int b) { return int(a + (b - a) * share + 0.5); };
    return qRgb(mix(qRed(from), qRed(to)), mix(qGreen(from), qGreen(to)),
                mix(qBlue(from), qBlue(to)));
}

} // namespace

Cpiece_map::Cpiece_map(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("piece_map"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(tr("The pieces, first to last: had, being downloaded (green) and missing"));
}

void Cpiece_map::set_pieces(const std::string& pieces) {
    if (pieces == pieces_)
        return;
    pieces_ = pieces;
    stale_ = true;
    update();
}

QColor Cpiece_map::colour(t_kind kind) const {
    switch (kind) {
    case have:
        return palette().color(QPalette::Highlight);
    case downloading:
        return downloading_colour;
    case missing:
        break;
    }
    return palette().color(QPalette::Base);
}

QRect Cpiece_map::bar_rect() const {
    return rect().adjusted(1, 1, -1, -1);
}

QSize Cpiece_map::sizeHint() const {
    return {300, fontMetrics().height() + 4};
}

QSize Cpiece_map::minimumSizeHint() const {
    return {40, 10};
}

void Cpiece_map::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        stale_ = true;
    QWidget::changeEvent(event);
}

// A column stands for the pieces from begin to end (at least one; with fewer
// pieces than columns a piece spans several). Any piece of it being downloaded
// makes it "downloading"; otherwise its colour goes from missing to have by the
// share of its pieces that are had, so all had is the have colour and a few
// had pieces among many missing ones still show.
void Cpiece_map::build_columns(int width) {
    builds_++;
    stale_ = false;
    columns_ = QImage(width, 1, QImage::Format_RGB32);
    const QRgb have_rgb = colour(have).rgb();
    const QRgb downloading_rgb = colour(downloading).rgb();
    const QRgb missing_rgb = colour(missing).rgb();
    auto* line = reinterpret_cast<QRgb*>(columns_.scanLine(0));
    const int64_t count = int64_t(pieces_.size());
    if (!count) {
        columns_.fill(missing_rgb);
        return;
    }
    const char* piece = pieces_.data();
    for (int c = 0; c < width; c++) {
        int64_t begin = c * count / width;
        int64_t end = std::max(begin + 1, (c + 1) * count / width);
        int64_t had = 0;
        bool active = false;
        for (int64_t p = begin; p < end; p++) {
            had += piece[p] == Ctorrent_details::piece_have;
            active = active || piece[p] == Ctorrent_details::piece_downloading;
        }
        line[c] = active ? downloading_rgb
                         : blend(missing_rgb, have_rgb, double(had) / double(end - begin));
    }
}

void Cpiece_map::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    QRect bar = bar_rect();
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    // One column a device pixel, so the bar is as fine as the screen.
    const qreal ratio = devicePixelRatioF();
    const int width = std::max(1, qRound(bar.width() * ratio));
    if (stale_ || columns_.width() != width) {
        build_columns(width);
        columns_.setDevicePixelRatio(ratio);
    }
    painter.drawImage(bar, columns_);
}
