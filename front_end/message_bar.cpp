/*
 * Shows a message in a strip that starts hidden. show_message fills the label and starts one
 * timer; the close button and that timer's event both stop the timer and hide the strip.
 */
#include "front_end/message_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimerEvent>
#include <QToolButton>

namespace {

constexpr int shown_ms = 20000;

} // namespace

Cmessage_bar::Cmessage_bar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("message_bar"));
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(QStringLiteral(
        "#message_bar { background: #fff4ce; border: 1px solid #e0c060; border-radius: 3px; }"));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setToolTip(tr("Close"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->addWidget(icon);
    layout->addWidget(label_, 1);
    layout->addWidget(close_);
    connect(close_, &QToolButton::clicked, this, [this] {
        timer_.stop();
        hide();
    });
    hide();
}

void Cmessage_bar::show_message(const QString& text) {
    label_->setText(text);
    show();
    // Starting a running QBasicTimer restarts it, so a message that replaces another after 15
    // seconds still gets its own full 20.
    timer_.start(shown_ms, this);
}

QString Cmessage_bar::text() const {
    // Asks whether the bar itself was hidden, not whether its window is on screen, so the text is
    // also reported while the parent is not shown.
    return isVisibleTo(parentWidget()) ? label_->text() : QString();
}

void Cmessage_bar::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QFrame::timerEvent(event);
        return;
    }
    timer_.stop();
    hide();
}
