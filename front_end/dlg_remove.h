#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

// "Remove torrents": asks before torrents leave the list, naming them, and
// says whether their data stays or goes to the Trash. "Don't ask again"
// turns the question off (Options, Downloads, turns it back on).
class Cdlg_remove : public QDialog {
    Q_OBJECT
public:
    Cdlg_remove(QWidget* parent, const QStringList& names, bool with_data);

    bool dont_ask_again() const;

    QLabel* question;
    QCheckBox* dont_ask_box;
    QPushButton* remove_button;
};

// Shows the dialog; true when the user chose to remove. `dont_ask` is set
// from the box when the answer is yes.
bool ask_remove(QWidget* parent, const QStringList& names, bool with_data, bool& dont_ask);
