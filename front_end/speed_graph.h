#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "front_end/rate_history.h"

class QPainter;

// The top of the rate axis: 1, 2 or 5 times a power of ten of a binary unit
// (B/s, KiB/s, MiB/s, ...) at or above `largest`; at least 1 KiB/s.
int64_t rate_scale_top(int64_t largest);

// The down and up rates of the last five minutes as two lines over a time
// axis from -5 min to now, the rate axis from 0 to a round figure above the
// largest rate, and a legend with the latest rates. Samples further apart
// than a few seconds (the window was hidden) leave a gap.
class Cspeed_graph : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t span_ms = 300000;
    static constexpr int64_t gap_ms = 5000;

    explicit Cspeed_graph(QWidget* parent = nullptr);

    // What to draw, with `now_ms` (the samples' steady clock) at the right end.
    void set_samples(std::vector<Crate_sample> samples, int64_t now_ms);
    const std::vector<Crate_sample>& samples() const { return samples_; }
    // Draws the graph into `area`; the plot's rectangle, whose top is the
    // rate axis' top and whose bottom is 0.
    QRect draw(QPainter& p, const QRect& area) const;
    // The rate at the top of the axis for the samples set.
    int64_t scale_top() const;

    static QColor down_colour() { return {0x1b, 0x9e, 0x4b}; }
    static QColor up_colour() { return {0x1f, 0x6f, 0xd0}; }

    QSize sizeHint() const override { return {480, 200}; }
    QSize minimumSizeHint() const override { return {200, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Crate_sample> samples_;
    int64_t now_ms_ = 0;
};
