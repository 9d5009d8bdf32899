// The master key in the user's keyring, against a real gnome-keyring Secret
// Service on the test session's own bus: where the key goes on first use,
// that the choice sticks, and that a keyring out of reach, locked or
// silent makes every use fail without anything put in the key's place.
#include "platform/data_protection.h"

#include <functional>

#include <sys/stat.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "signin/credential_test_support.h"
#include "signin/keyring/keyring_daemon.h"

namespace platform {
namespace {

using signin::testing::bytes_of;
using signin::testing::KeyringDaemon;
using signin::testing::mode_of;
using signin::testing::names_in;
using signin::testing::read_bytes;
using signin::testing::ScratchDir;
using signin::testing::snapshot_tree;
using signin::testing::write_bytes;

constexpr char kRecordName[] = "master.key.in-keyring";

// Something done to the keyring, and what undoes it.
struct KeyringChange {
  const char* name;
  std::function<void(KeyringDaemon&)> take_away;
  std::function<void(KeyringDaemon&)> bring_back;
};

class DataProtectionKeyringTest : public ::testing::Test {
 protected:
  DataProtectionKeyringTest() {
    item_.schema = "com.quon.zor.test.MasterKey";
    item_.attributes = {{"application", "com.quon.zor.test"}, {"purpose", "credential-master-key"}};
    item_.label = "test master key";
    item_.time_limit = kTimeLimit;
  }

  // A keyring that does not answer is given up on after a moment (only the
  // cases that freeze it wait that long); otherwise the limit is generous
  // for a loaded machine.
  void freeze(KeyringDaemon& keyring) {
    item_.time_limit = std::chrono::seconds(1);
    keyring.freeze();
  }
  void thaw(KeyringDaemon& keyring) {
    keyring.thaw();
    item_.time_limit = kTimeLimit;
  }
  static constexpr std::chrono::seconds kTimeLimit{30};

  std::filesystem::path key_folder() const { return scratch_.path() / "keys"; }
  MasterKeyLocation location() const { return MasterKeyLocation(key_folder() / "master.key", &item_); }

  std::vector<std::uint8_t> seal(std::string_view data) {
    auto blob = protect_data(location(), bytes_of(data), bytes_of("entropy"));
    EXPECT_TRUE(blob.has_value()) << (blob ? 0 : static_cast<int>(blob.error()));
    return blob.value_or(std::vector<std::uint8_t>{});
  }
  std::expected<std::vector<std::uint8_t>, ProtectionError> open(const std::vector<std::uint8_t>& blob) {
    return unprotect_data(location(), blob, bytes_of("entropy"));
  }

  // The key id the record names; empty when it names none.
  std::string record_key_id() const {
    const auto bytes = read_bytes(key_folder() / kRecordName);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("\nkey-id: ");
    if (at == std::string::npos) return {};
    return text.substr(at + 9, text.find('\n', at + 1) - at - 9);
  }

  // The secrets the keyring holds under the item.
  std::vector<std::vector<std::uint8_t>> keyring_secrets() {
    std::vector<std::vector<std::uint8_t>> secrets;
    auto found = find_keyring_secrets(item_);
    EXPECT_TRUE(found.has_value());
    if (found) {
      for (const SecretBytes& secret : *found) secrets.emplace_back(secret.bytes().begin(), secret.bytes().end());
    }
    return secrets;
  }

  ScratchDir scratch_;
  KeyringItem item_;
  KeyringDaemon keyring_{scratch_.path() / "keyring-home"};
};

TEST_F(DataProtectionKeyringTest, FirstUseKeepsTheKeyInTheKeyring) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  const auto blob = seal("value");

  // The key folder only records where the key is; no key file exists.
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(key_folder() / kRecordName), 0600u);
  const auto secrets = keyring_secrets();
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets[0].size(), kMasterKeySize);

  // Later uses take the same key and add nothing.
  const auto again = seal("again");
  EXPECT_EQ(keyring_secrets(), secrets);
  EXPECT_EQ(open(blob), bytes_of("value"));
  EXPECT_EQ(open(again), bytes_of("again"));
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
}

TEST_F(DataProtectionKeyringTest, WithoutASecretServiceTheKeyFileIsMade) {
  const auto blob = seal("value");
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{"master.key"});
  EXPECT_EQ(mode_of(key_folder() / "master.key"), 0600u);
  EXPECT_EQ(open(blob), bytes_of("value"));
}

// A key file made before a keyring was there stays the key: it is neither
// moved into the keyring nor joined by a second key there.
TEST_F(DataProtectionKeyringTest, AnExistingKeyFileStaysTheKey) {
  const auto blob = seal("value");
  const auto key = read_bytes(key_folder() / "master.key");
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));

  EXPECT_EQ(open(blob), bytes_of("value"));
  EXPECT_EQ(open(seal("later")), bytes_of("later"));
  EXPECT_EQ(read_bytes(key_folder() / "master.key"), key);
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{"master.key"});
  EXPECT_TRUE(keyring_secrets().empty());
}

// A key kept in the keyring whose keyring is gone, locked or silent: every
// use fails, nothing on disk or in the keyring changes, no key is made in
// its place, and all works again once the keyring is back.
TEST_F(DataProtectionKeyringTest, KeyringOutOfReachFailsAndChangesNothing) {
  const KeyringChange cases[] = {
      {"gone", [](KeyringDaemon& k) { k.stop(); }, [](KeyringDaemon& k) { ASSERT_TRUE(k.start(true)); }},
      {"locked",
       [](KeyringDaemon& k) { ASSERT_TRUE(k.start(/*unlocked=*/false)); },
       [](KeyringDaemon& k) { ASSERT_TRUE(k.start(true)); }},
      {"not answering", [this](KeyringDaemon& k) { freeze(k); }, [this](KeyringDaemon& k) { thaw(k); }},
  };
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  const auto blob = seal("value");
  const auto secrets = keyring_secrets();
  const auto files = snapshot_tree(key_folder());

  for (const KeyringChange& c : cases) {
    SCOPED_TRACE(c.name);
    c.take_away(keyring_);
    auto sealed = protect_data(location(), bytes_of("new"), bytes_of("entropy"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), ProtectionError::kMasterKeyUnavailable);
    auto opened = open(blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), ProtectionError::kMasterKeyUnavailable);
    auto reachable = check_master_key_reachable(location());
    ASSERT_FALSE(reachable.has_value());
    EXPECT_EQ(reachable.error(), ProtectionError::kMasterKeyUnavailable);
    EXPECT_EQ(snapshot_tree(key_folder()), files);

    c.bring_back(keyring_);
    EXPECT_EQ(keyring_secrets(), secrets);
    EXPECT_EQ(open(blob), bytes_of("value"));
    EXPECT_TRUE(check_master_key_reachable(location()).has_value());
  }
}

// A keyring that cannot take the key on first use, or does not answer,
// decides nothing: no key file is made in its stead, and a later first use
// decides afresh.
TEST_F(DataProtectionKeyringTest, KeyringThatCannotTakeTheKeyDecidesNothing) {
  const KeyringChange cases[] = {
      // Making one would need a prompt, and nobody is there to answer it.
      {"no default collection",
       [](KeyringDaemon& k) { ASSERT_TRUE(k.start(/*unlocked=*/false)); },
       [](KeyringDaemon& k) { ASSERT_TRUE(k.start(/*unlocked=*/true)); }},
      {"default collection locked",
       [](KeyringDaemon& k) {
         ASSERT_TRUE(k.start(/*unlocked=*/true));  // makes the login collection
         ASSERT_TRUE(k.start(/*unlocked=*/false));
       },
       [](KeyringDaemon& k) { ASSERT_TRUE(k.start(/*unlocked=*/true)); }},
      {"not answering",
       [this](KeyringDaemon& k) {
         ASSERT_TRUE(k.start(/*unlocked=*/true));
         freeze(k);
       },
       [this](KeyringDaemon& k) { thaw(k); }},
  };
  for (const KeyringChange& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(key_folder());
    c.take_away(keyring_);
    auto sealed = protect_data(location(), bytes_of("value"), bytes_of("entropy"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), ProtectionError::kMasterKeyUnavailable);
    EXPECT_TRUE(names_in(key_folder()).empty());

    c.bring_back(keyring_);
    EXPECT_EQ(open(seal("value")), bytes_of("value"));
    EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
    // Each case starts with an empty keyring.
    keyring_.stop();
    std::filesystem::remove_all(scratch_.path() / "keyring-home" / "keyrings");
  }
}

// Deleted from a keyring that answers (the user cleared it), the key is
// gone as a deleted key file is: old blobs no longer open, and the next
// seal makes a new key in the keyring, never a key file.
TEST_F(DataProtectionKeyringTest, KeyDeletedFromTheKeyringIsMadeAnewThere) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  const auto blob = seal("value");
  KeyringDaemon cleared(scratch_.path() / "cleared-keyring-home");
  keyring_.stop();
  ASSERT_TRUE(cleared.start(/*unlocked=*/true));

  auto opened = open(blob);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ProtectionError::kMasterKeyUnavailable);
  EXPECT_EQ(open(seal("new")), bytes_of("new"));
  EXPECT_EQ(keyring_secrets().size(), 1u);
  opened = open(blob);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ProtectionError::kBlobRejected);
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
}

// Other items in the keyring, whatever they carry and hold, are never taken
// for the key: another program's item with the same attributes, an item of
// the schema without the record's key id or with another, one with the
// record's id whose secret is no key. Blobs are sealed and opened with the
// item the record names, under every one of them.
TEST_F(DataProtectionKeyringTest, OnlyTheItemTheRecordNamesIsUsed) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  const auto first = seal("first");
  const std::string key_id = record_key_id();
  // A key that is not ours, kept in a key file of its own so that the test
  // can tell what it opens.
  const auto foreign_file = scratch_.path() / "foreign-keys" / "master.key";
  auto foreign_blob = protect_data(foreign_file, bytes_of("foreign"), bytes_of("entropy"));
  ASSERT_TRUE(foreign_blob.has_value());
  const auto foreign_key = read_bytes(foreign_file);

  struct Case {
    const char* name;
    const char* schema;  // null: ours
    const char* key_id;  // null: none; "ours": the record's
    std::vector<std::uint8_t> secret;
  };
  const Case cases[] = {
      {"another schema, same attributes", "org.example.Other", nullptr, foreign_key},
      {"another schema, the record's id", "org.example.Other", "ours", foreign_key},
      {"our schema, no id", nullptr, nullptr, foreign_key},
      {"our schema, another id", nullptr, "7f3e2d1c-0b9a-4877-8665-544332211000", foreign_key},
      {"our schema, no id, no key", nullptr, nullptr, bytes_of("sixteen bytes...")},
      {"our schema, the record's id, no key", nullptr, "ours", bytes_of("sixteen bytes...")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyringItem other = item_;
    if (c.schema != nullptr) other.schema = c.schema;
    if (c.key_id != nullptr) other.attributes.emplace_back("key-id", c.key_id == std::string("ours") ? key_id : c.key_id);
    ASSERT_TRUE(add_keyring_secret(other, c.secret).has_value());

    // Several rounds: whichever item the keyring lists first.
    for (int round = 0; round < 4; ++round) {
      const auto blob = seal("new");
      EXPECT_EQ(open(blob), bytes_of("new"));
      auto under_foreign = unprotect_data(foreign_file, blob, bytes_of("entropy"));
      ASSERT_FALSE(under_foreign.has_value());
      EXPECT_EQ(under_foreign.error(), ProtectionError::kBlobRejected);
    }
    EXPECT_EQ(open(first), bytes_of("first"));
    auto opened = open(*foreign_blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), ProtectionError::kBlobRejected);
    EXPECT_EQ(record_key_id(), key_id);
  }
}

// The record deleted while the keyring holds the key: the item that opens
// what was sealed is taken up again and named in a new record; opening and
// sealing go on under the same key.
TEST_F(DataProtectionKeyringTest, DeletedRecordIsTakenUpAgainByProof) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  const auto blob = seal("value");
  // Another program's item of the same schema and attributes, which opens
  // nothing of ours.
  ASSERT_TRUE(add_keyring_secret(item_, std::vector<std::uint8_t>(kMasterKeySize, 9)).has_value());
  std::filesystem::remove(key_folder() / kRecordName);

  EXPECT_EQ(open(blob), bytes_of("value"));
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
  EXPECT_FALSE(record_key_id().empty());
  const auto later = seal("later");
  EXPECT_EQ(open(later), bytes_of("later"));
  EXPECT_EQ(open(blob), bytes_of("value"));
}

// The key folder's record: anything this module would not have made is
// refused and left as it is. (Unfit keyring items are ignored instead:
// OnlyTheItemTheRecordNamesIsUsed.)
TEST_F(DataProtectionKeyringTest, UnfitRecordsAreRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& key_folder, const KeyringItem& item)> spoil;
  };
  const Case cases[] = {
      {"a key file beside the record",
       [](auto& folder, auto&) { write_bytes(folder / "master.key", std::vector<std::uint8_t>(kMasterKeySize, 1)); }},
      {"a record open to others", [](auto& folder, auto&) { ::chmod((folder / kRecordName).c_str(), 0644); }},
      {"a record that is a link",
       [](auto& folder, auto&) {
         std::filesystem::rename(folder / kRecordName, folder / "elsewhere");
         std::filesystem::create_symlink("elsewhere", folder / kRecordName);
       }},
      {"a record whose key id is no id",
       [](auto& folder, auto&) { write_bytes(folder / kRecordName, bytes_of("key-id: 1234\n")); }},
      {"a record with two key ids",
       [](auto& folder, auto&) {
         const auto record = read_bytes(folder / kRecordName);
         std::string text(record.begin(), record.end());
         write_bytes(folder / kRecordName, bytes_of(text + text.substr(text.find("key-id: "))));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(key_folder());
    KeyringDaemon fresh(scratch_.path() / c.name);
    ASSERT_TRUE(fresh.start(/*unlocked=*/true));
    const auto blob = seal("value");
    c.spoil(key_folder(), item_);
    const auto files = snapshot_tree(key_folder());
    const auto secrets = keyring_secrets();

    auto sealed = protect_data(location(), bytes_of("new"), bytes_of("entropy"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), ProtectionError::kMasterKeyRejected);
    auto opened = open(blob);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), ProtectionError::kMasterKeyRejected);
    EXPECT_EQ(snapshot_tree(key_folder()), files);
    EXPECT_EQ(keyring_secrets(), secrets);
  }
}

// Concurrent first uses settle on one key in one place.
TEST_F(DataProtectionKeyringTest, ConcurrentFirstUsesAgreeOnOneKey) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  signin::testing::expect_concurrent_first_uses_agree(location());
  EXPECT_EQ(keyring_secrets().size(), 1u);
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{kRecordName});
}

// The thread that runs the main loop never waits on the keyring, not even
// to decide where a first key goes: the call fails at once and nothing is
// decided, not even the key file.
TEST_F(DataProtectionKeyringTest, MainLoopThreadNeverAsksTheKeyring) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  auto sealed = protect_data(location(), bytes_of("value"), bytes_of("entropy"));
  auto found = find_keyring_secrets(item_);
  auto added = add_keyring_secret(item_, std::vector<std::uint8_t>(kMasterKeySize, 7));
  g_main_context_release(g_main_context_default());

  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), ProtectionError::kMasterKeyUnavailable);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), KeyringError::kUnavailable);
  ASSERT_FALSE(added.has_value());
  EXPECT_TRUE(names_in(key_folder()).empty());
  EXPECT_TRUE(keyring_secrets().empty());
}

}  // namespace
}  // namespace platform
