// Tracker accounts: the buffer form, find, and "trackers.bin" with its
// passwords protected under the user's key.

#include <sys/stat.h>

#include "engine_helpers.h"
#include "tracker/accounts.h"
#include "tracker/accounts_protection.h"

using namespace engine_test;

namespace {

// Two accounts share a tracker, so find has to choose between them, and the third has an empty
// user and password. The lengths of these strings enter the size computed in buffer_form.
Ctracker_accounts sample() {
    Ctracker_accounts a;
    a.push_back({"tracker.example", "alice", "secret one"});
    a.push_back({"tracker.example", "bob", "second"});
    a.push_back({"other.example", "", ""});
    return a;
}

// Order counts: the same accounts in another order are not the same list.
bool same(const Ctracker_accounts& a, const Ctracker_accounts& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].tracker != b[i].tracker || a[i].user != b[i].user || a[i].pass != b[i].pass)
            return false;
    }
    return true;
}

TEST(TrackerAccounts, buffer_form) {
    Ctracker_accounts empty;
    EXPECT_EQ(empty.write().string(), std::string(4, '\0'));
    // Inputs of 0, 1 and 3 bytes, all shorter than the 4 bytes an empty list takes. Reading into a
    // filled list shows that read replaces the old accounts even when it finds none.
    for (std::string small : {std::string(), std::string("\0", 1), std::string("\0\0\1", 3)}) {
        Ctracker_accounts a = sample();
        a.read(Cbuffer(std::string_view(small)));
        EXPECT_TRUE(a.empty());
    }
    Ctracker_accounts a = sample();
    Cbuffer b = a.write();
    // 4 bytes that an empty list has too, 12 for each account with its three strings, then the
    // characters: 15 + 5 + 10 for alice, 15 + 3 + 6 for bob, 13 for other.example. Together 4 + 36
    // + 30 + 24 + 13 = 107.
    EXPECT_EQ(b.size(), 4 + 3 * 12 + 15 + 5 + 10 + 15 + 3 + 6 + 13u);
    Ctracker_accounts back;
    back.read(b);
    EXPECT_TRUE(same(a, back));
    // Cut short: the accounts read whole stay, reading stops at the end.
    for (size_t cut = 4; cut < b.size(); cut++) {
        Ctracker_accounts part;
        part.read(Cbuffer(b.data(), cut));
        // The accounts end at bytes 46, 82 and 107. The largest cut is 106, so the third is always
        // incomplete and at most two remain.
        EXPECT_LE(part.size(), 2u);
        for (size_t i = 0; i < part.size(); i++)
            EXPECT_EQ(part[i].pass, a[i].pass);
    }
}

TEST(TrackerAccounts, find_is_exact_and_takes_the_first) {
    Ctracker_accounts a = sample();
    ASSERT_NE(a.find("tracker.example"), nullptr);
    EXPECT_EQ(a.find("tracker.example")->user, "alice");
    // Nothing is normalised: another case, a port or a scheme makes a different name, so a caller
    // has to pass the tracker just as it is stored.
    EXPECT_EQ(a.find("Tracker.example"), nullptr);
    EXPECT_EQ(a.find("tracker.example:80"), nullptr);
    EXPECT_EQ(a.find("udp://tracker.example"), nullptr);
    EXPECT_EQ(a.find("nowhere"), nullptr);
}

class AccountsFile : public ::testing::Test {
protected:
    std::string file() const { return dir.path + "/trackers.bin"; }
    // The fixture does not create the directories of this path, so a first save has to make them
    // along with the key.
    std::string key() const { return dir.path + "/config/harvane/accounts.key"; }
    Ctemp_dir dir;
};

TEST_F(AccountsFile, passwords_are_protected_and_come_back) {
    Ctracker_accounts a = sample();
    ASSERT_EQ(a.save(file(), key()), 0);
    struct stat st;
    ASSERT_EQ(stat(key().c_str(), &st), 0);
    // The first save made the key: 32 bytes that only the owner can read or write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    Cbuffer content;
    ASSERT_EQ(content.read_file(file()), 0);
    EXPECT_EQ(content.view().find("secret one"), std::string::npos);
    EXPECT_EQ(content.view().find("second"), std::string::npos);
    // Only passwords are protected; user names stay readable in the file.
    EXPECT_NE(content.view().find("alice"), std::string::npos);
    // The file keeps the buffer layout; the pass fields carry the marker.
    Ctracker_accounts raw;
    // read leaves the pass fields as they are stored, while load opens them with the key. Tests
    // use read to look at the protected form.
    raw.read(content);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_TRUE(is_protected_field(raw[0].pass));
    EXPECT_EQ(raw[2].pass, ""); // an empty password stays empty
    Ctracker_accounts back;
    back.load(file(), key());
    EXPECT_TRUE(same(a, back));
}

TEST_F(AccountsFile, plain_fields_are_read_and_written_protected_next_time) {
    Ctracker_accounts plain = sample();
    // write does not protect anything, so this puts the passwords on disk in the clear, with no
    // marker and no key file beside them.
    plain.write().write_file(file());
    Ctracker_accounts back;
    back.load(file(), key());
    EXPECT_TRUE(same(plain, back));
    ASSERT_EQ(back.save(file(), key()), 0);
    Ctracker_accounts raw;
    Cbuffer content;
    content.read_file(file());
    raw.read(content);
    EXPECT_TRUE(is_protected_field(raw[0].pass));
}

TEST_F(AccountsFile, field_that_does_not_open_reads_empty_and_keeps_the_account) {
    sample().save(file(), key());
    Cbuffer content;
    content.read_file(file());
    Ctracker_accounts raw;
    raw.read(content);

    // Another key: nothing opens; a damaged field; a field moved between accounts.
    Ctracker_accounts other_key;
    // A key of the right size, 32 bytes, but with other content, so the refusal comes from opening
    // the fields and not from a check of the key's length.
    other_key.read_file_form(content, std::string(32, 'k'));
    ASSERT_EQ(other_key.size(), 3u);
    EXPECT_EQ(other_key[0].user, "alice");
    EXPECT_EQ(other_key[0].pass, "");

    Ctracker_accounts moved;
    // The control: a protected field under its own tracker and user still opens, so the empty
    // results of the other three come from what was changed in them.
    moved.push_back({"tracker.example", "alice", raw[0].pass});
    std::string damaged = raw[1].pass;
    // One flipped bit in the last byte must make the whole field fail, not yield a slightly
    // different password.
    damaged.back() ^= 1;
    moved.push_back({"tracker.example", "bob", damaged});
    moved.push_back({"elsewhere", "carol", raw[0].pass}); // bound to tracker.example
    moved.push_back({"tracker.example", "dave", raw[0].pass.substr(0, 20)}); // cut short
    // write again, not save: the prepared fields have to reach the file just as they are.
    moved.write().write_file(file());
    Ctracker_accounts back;
    back.load(file(), key());
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].pass, "secret one");
    EXPECT_EQ(back[1].pass, "");
    EXPECT_EQ(back[1].user, "bob");
    EXPECT_EQ(back[2].pass, "");
    EXPECT_EQ(back[2].user, "carol");
    EXPECT_EQ(back[3].pass, "");
    EXPECT_EQ(back[3].user, "dave");

    // No key can be had at all: passwords read empty.
    Ctracker_accounts keyless;
    // /dev/null is a device and not a directory, so no key can be read or created below it, even
    // by root.
    keyless.load(file(), "/dev/null/accounts.key");
    EXPECT_EQ(keyless.size(), 4u);
    EXPECT_EQ(keyless[0].pass, "");
}

TEST_F(AccountsFile, without_a_key_no_password_reaches_the_disk) {
    Ctracker_accounts a = sample();
    // 2 does not mean that nothing was written: the accounts are in the file with empty passwords.
    // A full save returns 0.
    EXPECT_EQ(a.save(file(), "/dev/null/accounts.key"), 2);
    Cbuffer content;
    content.read_file(file());
    EXPECT_EQ(content.view().find("secret"), std::string::npos);
    Ctracker_accounts back;
    back.read(content);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].user, "alice");
    EXPECT_EQ(back[0].pass, "");
}

TEST_F(AccountsFile, key_file_of_the_wrong_size_is_not_used) {
    fs::create_directories(dir.path + "/config/harvane");
    Cbuffer(std::string_view("short")).write_file(key());
    std::string k;
    // The key file exists but holds 5 bytes in place of 32, and loading reports an error.
    EXPECT_EQ(load_account_key(key(), k), 1);
}

TEST(AccountsKeyPath, follows_the_environment) {
    // This variable names the key file itself; the two below name directories to which the rest of
    // the path is added. Each is unset before the next is tried, as it would take precedence.
    setenv("HARVANE_ACCOUNTS_KEY", "/tmp/x.key", 1);
    EXPECT_EQ(default_account_key_path(), "/tmp/x.key");
    unsetenv("HARVANE_ACCOUNTS_KEY");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(default_account_key_path(), "/cfg/harvane/accounts.key");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_account_key_path(), "/home/u/.config/harvane/accounts.key");
}

TEST(ServerAccounts, set_trackers_saves_and_a_restart_reads_them_back) {
    Ctemp_dir dir;
    Ctracker_accounts a = sample();
    {
        // This engine is destroyed at the end of the block, so the second one below can know the
        // accounts only from the disk.
        Cengine e(dir.path);
        ASSERT_TRUE(e.start());
        EXPECT_EQ(e.server->get_trackers().string(), std::string(4, '\0'));
        e.server->set_trackers(a.write());
        EXPECT_EQ(e.server->get_trackers().string(), a.write().string());
    }
    Cbuffer content;
    ASSERT_EQ(content.read_file(dir.path + "/trackers.bin"), 0);
    EXPECT_EQ(content.view().find("secret one"), std::string::npos);
    Cengine e(dir.path);
    ASSERT_TRUE(e.start());
    // Equal to the plain buffer form: the server hands out opened passwords, although the file
    // holds them protected.
    EXPECT_EQ(e.server->get_trackers().string(), a.write().string());
}

} // namespace
