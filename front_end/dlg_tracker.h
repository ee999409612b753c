#pragma once

#include <QDialog>

#include "tracker/accounts.h"

class QLineEdit;

// "Tracker": one tracker account's host, user name and password. The
// password field shows masking characters only.
class Cdlg_tracker : public QDialog {
    Q_OBJECT
public:
    explicit Cdlg_tracker(QWidget* parent = nullptr);

    // The fields, as given and as typed. No checks: empty texts are allowed.
    void set_account(const Ctracker_account& account);
    Ctracker_account account() const;

    QLineEdit* tracker_edit() const { return tracker_; }
    QLineEdit* user_edit() const { return user_; }
    QLineEdit* pass_edit() const { return pass_; }

    void done(int result) override;

private:
    QLineEdit* tracker_;
    QLineEdit* user_;
    QLineEdit* pass_;
};
