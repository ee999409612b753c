#include "front_end/dlg_remove.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// At most this many names are listed; the rest are counted.
constexpr int listed_names = 10;

} // namespace

Cdlg_remove::Cdlg_remove(QWidget* parent, const QStringList& names, bool with_data)
    : QDialog(parent) {
    setObjectName(QStringLiteral("Cdlg_remove"));
    setWindowTitle(with_data ? tr("Remove and delete data") : tr("Remove"));
    QString text;
    if (names.size() == 1)
        text =
            with_data
                ? tr("Remove \"%1\" and move its data to the Trash?").arg(names.front())
                : tr("Remove \"%1\" from the list? Its data stays where it is.").arg(names.front());
    else
        text = with_data
                   ? tr("Remove these %n torrents and move their data to the Trash?", nullptr,
                        static_cast<int>(names.size()))
                   : tr("Remove these %n torrents from the list? Their data stays where it is.",
                        nullptr, static_cast<int>(names.size()));
    if (names.size() > 1) {
        QStringList shown = names.mid(0, listed_names);
        if (names.size() > listed_names)
            shown << tr("and %n more", nullptr, static_cast<int>(names.size() - listed_names));
        text += QStringLiteral("\n\n") + shown.join(QLatin1Char('\n'));
    }
    question = new QLabel(text, this);
    question->setObjectName(QStringLiteral("remove_question"));
    question->setWordWrap(true);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        style()
            ->standardIcon(with_data ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxQuestion)
            .pixmap(32, 32));
    dont_ask_box = new QCheckBox(tr("Don't ask again"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    remove_button = buttons->addButton(with_data ? tr("Remove and delete data") : tr("Remove"),
                                       QDialogButtonBox::AcceptRole);
    // Enter on a data-deleting question cancels.
    remove_button->setDefault(!with_data);
    buttons->button(QDialogButtonBox::Cancel)->setDefault(with_data);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(question, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(dont_ask_box);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool Cdlg_remove::dont_ask_again() const {
    return dont_ask_box->isChecked();
}

bool ask_remove(QWidget* parent, const QStringList& names, bool with_data, bool& dont_ask) {
    Cdlg_remove dialog(parent, names, with_data);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dont_ask = dialog.dont_ask_again();
    return true;
}
