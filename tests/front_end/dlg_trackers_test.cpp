// The tracker accounts dialogs over the real engine: Cancel leaves
// "trackers.bin" alone, OK rewrites it with the edited list in the same
// order, and the password is masked and never listed.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <sys/stat.h>

#include "front_end/dlg_tracker.h"
#include "front_end/dlg_trackers.h"
#include "front_end/server_engine.h"
#include "test_support.h"
#include "tracker/accounts.h"
#include "tracker/accounts_protection.h"

namespace {

// Drives the accounts window and its "Tracker" window by clicks and typed keys, then compares what
// the engine and its file hold with an expected list. run_trackers_dialog() is given a callback
// that shows the window, works on it and returns the result of the button pressed; after OK the
// edited list goes to set_trackers(), after Cancel nothing does. The inner window blocks in its
// own exec(), so a timer set beforehand fills and closes it. Most tests start from the two
// accounts stored by init(); the last uses a recording fake engine instead.
Cbuffer accounts_of(const std::vector<Ctracker_account>& list) {
    Ctracker_accounts accounts;
    for (const Ctracker_account& a : list)
        accounts.push_back(a);
    return accounts.write();
}

std::vector<Ctracker_account> read_accounts(const Cbuffer& buffer) {
    Ctracker_accounts accounts;
    accounts.read(buffer);
    return {accounts.begin(), accounts.end()};
}

// Order counts, and so do the passwords, which the window's list cannot show. The size check comes
// first so that b[i] exists for every i.
bool same(const std::vector<Ctracker_account>& a, const std::vector<Ctracker_account>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].tracker != b[i].tracker || a[i].user != b[i].user || a[i].pass != b[i].pass)
            return false;
    return true;
}

// Every text the list shows, in all columns.
QStringList list_texts(const QTreeWidget* list) {
    QStringList texts;
    // Row by row, so two accounts in two columns give tracker, user, tracker, user.
    for (int i = 0; i < list->topLevelItemCount(); i++)
        for (int c = 0; c < list->columnCount(); c++)
            texts << list->topLevelItem(i)->text(c);
    return texts;
}

// Tells a replaced file from an untouched one: a new file renamed into place has another inode,
// even with equal contents. Gives 0 when the file cannot be read by stat().
ino_t inode(const QString& path) {
    struct stat s {};
    return stat(path.toLocal8Bit().constData(), &s) == 0 ? s.st_ino : 0;
}

// Waits for the modal "Tracker" window, lets `act` fill it, then presses OK
// or Cancel. Runs from the event loop of the window's exec().
void when_tracker_dialog(std::function<void(Cdlg_tracker&)> act, bool ok) {
    // The timer returns at once, so this has to be called before the click that opens the window.
    // `act` is held by value because the caller's temporary is gone when the timer fires.
    QTimer::singleShot(10, [act = std::move(act), ok] {
        auto* dialog = qobject_cast<Cdlg_tracker*>(QApplication::activeModalWidget());
        // The window is not up yet: set a new timer with a copy of `act` and look again 10 ms
        // later.
        if (!dialog) {
            when_tracker_dialog(act, ok);
            return;
        }
        act(*dialog);
        ok ? dialog->accept() : dialog->reject();
    });
}

// Both passwords contain "secret", and the tests search for that text where no password may
// appear. Keep it in when changing them.
const std::vector<Ctracker_account> two = {
    {"tracker.example", "alice", "secret-1"},
    {"other.example", "bob", "secret-2"},
};

// Pressing a button of the dialog and giving its result.
int press(Cdlg_trackers& dialog, QPushButton* button) {
    // The click is delivered before mouseClick() returns, so the button's handler has already set
    // the result that is read next.
    QTest::mouseClick(button, Qt::LeftButton);
    return dialog.result();
}

} // namespace

class Ctrackers_dialog_tests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cancel_leaves_the_file_untouched();
    void ok_rewrites_the_same_accounts_in_order();
    void insert_edit_delete_through_the_tracker_window();
    void cancel_in_the_tracker_window_changes_nothing();
    void no_accounts_send_a_zero_count();

private:
    // Declared before engine_, so when the test object is destroyed the engine goes first and its
    // folder after it.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Cserver_engine> engine_;
    QString file_;
};

// Qt Test calls this before each test function, so no test sees the accounts another one left. The
// folder must be set before set_trackers(), which writes trackers.bin there. If the check fails,
// the test function is not run.
void Ctrackers_dialog_tests::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    engine_ = std::make_unique<Cserver_engine>();
    engine_->set_dir(dir_->path().toStdString());
    file_ = dir_->path() + "/trackers.bin";
    engine_->set_trackers(accounts_of(two));
    QVERIFY(QFile::exists(file_));
}

void Ctrackers_dialog_tests::cancel_leaves_the_file_untouched() {
    QFile f(file_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray before = f.readAll();
    f.close();
    ino_t node = inode(file_);
    // The file never holds a password in plain form.
    QVERIFY(!before.contains("secret-1"));

    // An account is deleted before Cancel, so the test would notice a window that changes the
    // engine's list while it is being edited.
    run_trackers_dialog(nullptr, *engine_, [](Cdlg_trackers& dialog) {
        dialog.show();
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
        dialog.delete_command();
        return press(dialog, dialog.cancel_button());
    });
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // Equal bytes alone would not rule out that the same contents were written again; the
    // unchanged inode does.
    QCOMPARE(inode(file_), node);
    QVERIFY(same(read_accounts(engine_->get_trackers()), two));
}

void Ctrackers_dialog_tests::ok_rewrites_the_same_accounts_in_order() {
    ino_t node = inode(file_);
    QStringList shown;
    QString title;
    bool header_hidden = false;
    // The values are carried out and compared afterwards: a failing QCOMPARE or QVERIFY does a
    // plain return, which does not fit in a callback that returns an int.
    run_trackers_dialog(nullptr, *engine_, [&](Cdlg_trackers& dialog) {
        dialog.show();
        title = dialog.windowTitle();
        header_hidden = dialog.list()->isHeaderHidden();
        shown = list_texts(dialog.list());
        return press(dialog, dialog.ok_button());
    });
    QCOMPARE(title, QString("Tracker accounts"));
    QVERIFY(header_hidden);
    // Two texts per account: the password has no column of its own.
    QCOMPARE(shown, QStringList({"tracker.example", "alice", "other.example", "bob"}));
    // Written anew (through a new file renamed into place) with the same list.
    QVERIFY(inode(file_) != node);
    Ctracker_accounts stored;
    // Reads the file on its own with the account key, so the check does not rest on what the
    // engine keeps in memory.
    stored.load(file_.toStdString(), default_account_key_path());
    QVERIFY(same({stored.begin(), stored.end()}, two));
    QVERIFY(same(read_accounts(engine_->get_trackers()), two));
}

void Ctrackers_dialog_tests::insert_edit_delete_through_the_tracker_window() {
    QStringList shown;
    bool masked = false;
    QString edit_pass;
    run_trackers_dialog(nullptr, *engine_, [&](Cdlg_trackers& dialog) {
        dialog.show();
        // Insert: the window starts empty; the typed password is masked.
        when_tracker_dialog(
            [&](Cdlg_tracker& t) {
                // A failed check here leaves only this inner callback. The failure is recorded,
                // the window is still accepted, and the outer test goes on.
                QCOMPARE(t.windowTitle(), QString("Tracker"));
                QVERIFY(t.tracker_edit()->text().isEmpty());
                masked = t.pass_edit()->echoMode() == QLineEdit::Password;
                QTest::keyClicks(t.tracker_edit(), "new.example");
                QTest::keyClicks(t.user_edit(), "carol");
                QTest::keyClicks(t.pass_edit(), "typed-secret");
            },
            true);
        // Does not return until the inner window has closed, so the new account is already in the
        // list on the next line.
        QTest::mouseClick(dialog.insert_button(), Qt::LeftButton);
        // Edit the second account: the window shows its three fields.
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(1));
        when_tracker_dialog(
            [&](Cdlg_tracker& t) {
                // text() gives the real password even though the field shows it masked. It is left
                // unedited, so "secret-2" must still be stored with the new user name.
                edit_pass = t.pass_edit()->text();
                t.user_edit()->setText("robert");
            },
            true);
        QTest::mouseClick(dialog.edit_button(), Qt::LeftButton);
        // Delete the first.
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
        QTest::mouseClick(dialog.delete_button(), Qt::LeftButton);
        shown = list_texts(dialog.list());
        return press(dialog, dialog.ok_button());
    });
    QVERIFY(masked);
    QCOMPARE(edit_pass, QString("secret-2"));
    // Traced: alice, bob; the insert adds carol at the end; the edit turns row 1, bob, into
    // robert; deleting row 0 removes alice. That leaves robert, carol.
    QCOMPARE(shown, QStringList({"other.example", "robert", "new.example", "carol"}));
    for (const QString& text : shown)
        QVERIFY(!text.contains("secret"));
    const std::vector<Ctracker_account> expected = {
        {"other.example", "robert", "secret-2"},
        {"new.example", "carol", "typed-secret"},
    };
    QVERIFY(same(read_accounts(engine_->get_trackers()), expected));
    Ctracker_accounts stored;
    stored.load(file_.toStdString(), default_account_key_path());
    QVERIFY(same({stored.begin(), stored.end()}, expected));
}

// The inner windows are cancelled but the outer one ends with OK, so a change that had slipped
// into the list would be stored and show up in the last check.
void Ctrackers_dialog_tests::cancel_in_the_tracker_window_changes_nothing() {
    QStringList shown;
    run_trackers_dialog(nullptr, *engine_, [&](Cdlg_trackers& dialog) {
        dialog.show();
        when_tracker_dialog([](Cdlg_tracker& t) { t.tracker_edit()->setText("dropped"); }, false);
        QTest::mouseClick(dialog.insert_button(), Qt::LeftButton);
        dialog.list()->setCurrentItem(dialog.list()->topLevelItem(0));
        when_tracker_dialog([](Cdlg_tracker& t) { t.user_edit()->setText("mallory"); }, false);
        QTest::mouseClick(dialog.edit_button(), Qt::LeftButton);
        // Without a focused item, Edit and Delete do nothing.
        dialog.list()->setCurrentItem(nullptr);
        // No timer is set for these clicks. If Edit opened a window here, nothing would close it
        // and the test would hang.
        QTest::mouseClick(dialog.edit_button(), Qt::LeftButton);
        QTest::mouseClick(dialog.delete_button(), Qt::LeftButton);
        shown = list_texts(dialog.list());
        return press(dialog, dialog.ok_button());
    });
    QCOMPARE(shown, QStringList({"tracker.example", "alice", "other.example", "bob"}));
    QVERIFY(same(read_accounts(engine_->get_trackers()), two));
}

void Ctrackers_dialog_tests::no_accounts_send_a_zero_count() {
    // Keeps a copy of every buffer sent, so the test can tell an empty list that was sent from
    // nothing sent at all. Its get_trackers() gives an empty buffer, without even a count, and the
    // window must open on that too.
    struct Crecording_engine : Cfake_engine {
        std::vector<std::string> sent;
        Cbuffer get_trackers() override { return {}; }
        void set_trackers(const Cbuffer& accounts) override { sent.push_back(accounts.string()); }
    } engine;
    run_trackers_dialog(nullptr, engine, [](Cdlg_trackers& dialog) {
        dialog.show();
        return press(dialog, dialog.ok_button());
    });
    QCOMPARE(engine.sent.size(), size_t(1));
    // Four zero bytes are a 32-bit count of 0 with no accounts after it. The length is given
    // explicitly because a literal would end at its first zero byte.
    QCOMPARE(engine.sent[0], std::string(4, '\0'));
    run_trackers_dialog(nullptr, engine, [](Cdlg_trackers& dialog) {
        dialog.show();
        return press(dialog, dialog.cancel_button());
    });
    // Still one: Cancel sent nothing, not even another empty list.
    QCOMPARE(engine.sent.size(), size_t(1));
}

// The application object has to exist before the tests run: they create widgets, and their timers
// fire from its event loops.
int main(int argc, char** argv) {
    use_private_environment();
    QApplication app(argc, argv);
    Ctrackers_dialog_tests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "dlg_trackers_test.moc"
