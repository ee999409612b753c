/*
 * Polls the engine's alerts once a second and puts the new level 0 ones into a single message box,
 * which is reused while it stays open.
 */
#include "front_end/engine_failures.h"

#include <QMessageBox>
#include <QStringList>
#include <QTimer>

Cengine_failures::Cengine_failures(QWidget* window, std::function<Calerts()> alerts)
    : QObject(window), window_(window), alerts_(std::move(alerts)) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Cengine_failures::poll);
    timer->start(1000);
}

void Cengine_failures::poll() {
    size_t seen = 0;
    QStringList text;
    for (const Calert& a : alerts_()) {
        // The level test comes first, so seen counts level 0 alerts alone. With told_ at 2 and
        // three of them, the third is shown.
        if (a.level() != 0 || seen++ < told_)
            continue;
        text << QString::fromStdString(a.message());
        told_++;
    }
    if (text.isEmpty())
        return;
    if (box_) {
        box_->setText(box_->text() + QStringLiteral("\n\n") + text.join(QStringLiteral("\n\n")));
        return;
    }
    // Not modal: the window stays usable while the box is up.
    box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Harvane"),
                           text.join(QStringLiteral("\n\n")), QMessageBox::Ok, window_);
    // Closing deletes the box, which sets box_ to null, so the next alert opens a new one.
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->setModal(false);
    box_->show();
}
