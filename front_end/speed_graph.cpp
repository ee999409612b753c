#include "front_end/speed_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "front_end/unit_text.h"

int64_t rate_scale_top(int64_t largest) {
    int64_t unit = 1024;
    while (largest / unit >= 1000 && unit <= INT64_MAX / 1024 / 1024)
        unit *= 1024;
    for (int64_t step = 1; step <= 1000; step *= 10)
        for (int64_t m : {1, 2, 5})
            if (m * step * unit >= largest)
                return m * step * unit;
    return largest;
}

namespace {

QString rate_label(int64_t rate) {
    return rate > 0 ? QString::fromStdString(rate_text(rate)) : QStringLiteral("0 B/s");
}

} // namespace

Cspeed_graph::Cspeed_graph(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("speed_graph"));
    setAutoFillBackground(false);
}

void Cspeed_graph::set_samples(std::vector<Crate_sample> samples, int64_t now_ms) {
    samples_ = std::move(samples);
    now_ms_ = now_ms;
    update();
}

int64_t Cspeed_graph::scale_top() const {
    int64_t largest = 0;
    for (const Crate_sample& s : samples_)
        if (s.time_ms >= now_ms_ - span_ms)
            largest = std::max({largest, s.down, s.up});
    return rate_scale_top(largest);
}

void Cspeed_graph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, rect());
}

QRect Cspeed_graph::draw(QPainter& p, const QRect& area) const {
    p.save();
    p.fillRect(area, palette().base());
    QFontMetrics fm = p.fontMetrics();
    int64_t top = scale_top();
    // Quarters of a top of 1 or 2, fifths of a top of 5.
    int64_t mantissa = top;
    while (mantissa >= 1024 && mantissa % 1024 == 0)
        mantissa /= 1024;
    while (mantissa >= 10 && mantissa % 10 == 0)
        mantissa /= 10;
    const int rate_lines = mantissa == 5 ? 5 : 4;
    QStringList rate_labels;
    int label_width = 0;
    for (int i = 0; i <= rate_lines; i++) {
        rate_labels << rate_label(top / rate_lines * i);
        label_width = std::max(label_width, fm.horizontalAdvance(rate_labels.back()));
    }
    QString now_text = tr("Now");
    QRect plot = area.adjusted(label_width + 8, fm.height() / 2 + 2, -4, -(fm.height() + 4));
    if (plot.width() < 10 || plot.height() < 10) {
        p.restore();
        return plot;
    }

    // The grid and its labels: a line at each step of the rate axis and every minute.
    QColor grid = palette().color(QPalette::Mid);
    QColor text = palette().color(QPalette::Text);
    for (int i = 0; i <= rate_lines; i++) {
        int y = plot.bottom() - plot.height() * i / rate_lines;
        p.setPen(grid);
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(text);
        p.drawText(QRect(area.left(), y - fm.height() / 2, label_width + 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, rate_labels[i]);
    }
    constexpr int minutes = span_ms / 60000;
    for (int m = 0; m <= minutes; m++) {
        int x = plot.left() + plot.width() * m / minutes;
        p.setPen(grid);
        p.drawLine(x, plot.top(), x, plot.bottom());
        QString label = m == minutes ? now_text : tr("-%1 min").arg(minutes - m);
        int w = fm.horizontalAdvance(label) + 4;
        // The first and the last label keep inside the plot's width.
        int left = m == 0 ? x : m == minutes ? x - w : x - w / 2;
        p.setPen(text);
        p.drawText(QRect(left, plot.bottom() + 2, w, fm.height() + 2), Qt::AlignCenter, label);
    }

    // The two lines, clipped to the plot.
    auto point = [&](const Crate_sample& s, int64_t rate) {
        double x = plot.right() - double(now_ms_ - s.time_ms) * plot.width() / span_ms;
        double y = plot.bottom() - double(rate) * plot.height() / double(top);
        return QPointF(x, y);
    };
    p.setClipRect(plot.adjusted(0, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int series = 0; series < 2; series++) {
        QPainterPath path;
        const Crate_sample* last = nullptr;
        for (const Crate_sample& s : samples_) {
            QPointF at = point(s, series == 0 ? s.down : s.up);
            if (!last || s.time_ms - last->time_ms > gap_ms)
                path.moveTo(at);
            else
                path.lineTo(at);
            last = &s;
        }
        p.setPen(QPen(series == 0 ? down_colour() : up_colour(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);

    // The legend, top left in the plot, with the latest rates.
    int64_t down = samples_.empty() ? 0 : samples_.back().down;
    int64_t up = samples_.empty() ? 0 : samples_.back().up;
    QString lines[2] = {tr("Download: %1").arg(rate_label(down)),
                        tr("Upload: %1").arg(rate_label(up))};
    int legend_width = std::max(fm.horizontalAdvance(lines[0]), fm.horizontalAdvance(lines[1]));
    QRect legend(plot.left() + 6, plot.top() + 6, legend_width + 34, 2 * fm.height() + 8);
    QColor back = palette().color(QPalette::Base);
    back.setAlpha(220);
    p.fillRect(legend, back);
    p.setPen(grid);
    p.drawRect(legend);
    for (int i = 0; i < 2; i++) {
        int y = legend.top() + 4 + i * fm.height() + fm.height() / 2;
        p.setPen(QPen(i == 0 ? down_colour() : up_colour(), 2));
        p.drawLine(legend.left() + 6, y, legend.left() + 24, y);
        p.setPen(text);
        p.drawText(QRect(legend.left() + 30, y - fm.height() / 2, legend_width + 2, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
    p.restore();
    return plot;
}
