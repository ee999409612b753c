#pragma once

#include <QDialog>
#include <functional>
#include <map>

#include "foundation/buffer.h"
#include "tracker/accounts.h"

class Cengine_face;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Tracker accounts": a private copy of the engine's tracker accounts (the
// log-ins of private trackers), edited one account at a time in "Tracker".
// Only the tracker and the user name are listed; passwords are never shown.
class Cdlg_trackers : public QDialog {
    Q_OBJECT
public:
    explicit Cdlg_trackers(QWidget* parent = nullptr);

    // Adds an account under the next row id (the largest plus one, 0 for the
    // first); once the list is shown, it gets an item too.
    void insert(const Ctracker_account& account);
    // The accounts in ascending row id order, in the engine's buffer form.
    Cbuffer accounts_buffer() const;
    const std::map<int, Ctracker_account>& accounts() const { return accounts_; }

    void insert_command();
    void edit_command();
    void delete_command();

    // Edits one account in "Tracker"; true when the user pressed OK. Tests
    // may set their own.
    std::function<bool(Ctracker_account&)> edit_account;

    QTreeWidget* list() const { return list_; }
    QPushButton* insert_button() const { return insert_; }
    QPushButton* edit_button() const { return edit_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void add_item(int row_id);
    void show_item(QTreeWidgetItem* item);
    void size_columns();
    int focused_row_id() const;

    std::map<int, Ctracker_account> accounts_;
    QTreeWidget* list_;
    QPushButton* insert_;
    QPushButton* edit_;
    QPushButton* delete_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool filled_ = false;
};

// The "Tracker accounts..." command (Options, Connection; the Edit menu): the
// engine's accounts into the dialog; on OK the whole edited list back to the
// engine (which replaces its accounts and writes "trackers.bin"); on Cancel
// nothing. `run` shows the dialog modally and gives its result; tests may
// drive it themselves.
void run_trackers_dialog(QWidget* parent, Cengine_face& engine,
                         const std::function<int(Cdlg_trackers&)>& run = {});
