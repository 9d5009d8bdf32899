// The credential vault as the application runs it, each operation in a
// fresh process (credential_probe), against a real gnome-keyring Secret
// Service on the test session's own bus: where the master key lives in each
// case, that values survive a restart, and that with the keyring gone or
// locked every command fails and nothing on disk changes.
#include <functional>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "base/uuid.h"
#include "platform/data_protection.h"
#include "signin/backend_project.h"
#include "signin/credential_key.h"
#include "signin/credential_test_support.h"
#include "signin/credential_vault.h"
#include "signin/keyring/keyring_daemon.h"

namespace signin {
namespace {

using testing::bytes_of;
using testing::KeyringDaemon;
using testing::mode_of;
using testing::names_in;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::snapshot_tree;

const std::string kSessionKey = "zor-auth-session-v1:" + std::string(backend_project_ref());
const std::string kUserKey = kSessionKey + "-user";
const std::string kVerifierKey = kSessionKey + "-code-verifier";
// A per-flow key: its file's name does not tell the key, which seals it.
const std::string kFlowKey = kSessionKey + "-flow-Ab_9-xY_0-code-verifier";

// Another program of the user at work on our item through libsecret, under
// our schema and attributes plus `key_id`: a store replaces the secret of
// the item that matches in place (as secret_password_store() does), a
// clear deletes it. It has a connection of its own to the keyring the test
// started.
class OtherKeyringClient {
 public:
  explicit OtherKeyringClient(const std::string& key_id)
      : item_(master_key_keyring_item()),
        service_(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                                          &error_)) {
    item_.attributes.emplace_back("key-id", key_id);
    schema_.name = item_.schema.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    for (std::size_t i = 0; i < item_.attributes.size(); ++i) {
      schema_.attributes[i] = {item_.attributes[i].first.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
      g_hash_table_insert(attributes_, const_cast<char*>(item_.attributes[i].first.c_str()),
                          const_cast<char*>(item_.attributes[i].second.c_str()));
    }
  }
  ~OtherKeyringClient() {
    g_hash_table_unref(attributes_);
    if (service_ != nullptr) g_object_unref(service_);
    g_clear_error(&error_);
  }
  OtherKeyringClient(const OtherKeyringClient&) = delete;
  OtherKeyringClient& operator=(const OtherKeyringClient&) = delete;

  // A text secret, as a password manager stores one.
  [[nodiscard]] bool store_text(const std::string& text) {
    return store(secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
  }
  [[nodiscard]] bool store_bytes(const std::vector<std::uint8_t>& bytes) {
    return store(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                                  "application/octet-stream"));
  }
  [[nodiscard]] bool clear() {
    if (!connected()) return false;
    const gboolean cleared = secret_service_clear_sync(service_, &schema_, attributes_, nullptr, &error_);
    return succeeded(cleared || error_ == nullptr);
  }
  // What our own code reads under the same item.
  const platform::KeyringItem& item() const { return item_; }

 private:
  bool store(SecretValue* value) {
    const bool stored =
        connected() && succeeded(secret_service_store_sync(service_, &schema_, attributes_, SECRET_COLLECTION_DEFAULT,
                                                           item_.label.c_str(), value, nullptr, &error_));
    secret_value_unref(value);
    return stored;
  }
  bool connected() { return succeeded(service_ != nullptr); }
  bool succeeded(gboolean done) {
    if (error_ != nullptr) {
      ADD_FAILURE() << error_->message;
      g_clear_error(&error_);
      return false;
    }
    return done != FALSE;
  }

  platform::KeyringItem item_;
  SecretSchema schema_{};
  GHashTable* attributes_ = g_hash_table_new(g_str_hash, g_str_equal);
  GError* error_ = nullptr;
  SecretService* service_;
};

class CredentialVaultKeyringTest : public ::testing::Test {
 protected:
  CredentialVaultKeyringTest() { std::filesystem::create_directories(folder_); }

  // Runs one operation in a fresh process; returns its outcome line.
  std::string probe(std::vector<std::string> args,
                    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    args.insert(args.begin(), folder_.string());
    const auto run = run_program(CREDENTIAL_PROBE, args, environment);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output.ends_with('\n') ? run.output.substr(0, run.output.size() - 1) : run.output;
  }

  // The master keys the keyring holds for the application.
  std::size_t keyring_keys() {
    auto found = platform::find_keyring_secrets(master_key_keyring_item());
    EXPECT_TRUE(found.has_value());
    if (!found) return 0;
    for (const auto& secret : *found) EXPECT_EQ(secret.bytes().size(), platform::kMasterKeySize);
    return found->size();
  }

  std::filesystem::path key_folder() const { return scratch_.path() / "com.quon.zor.beta.keys"; }
  std::filesystem::path record() const { return key_folder() / "master.key.in-keyring"; }

  // The key id the record names.
  std::string record_key_id() const {
    const auto bytes = read_bytes(record());
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("key-id: ");
    return at == std::string::npos ? std::string() : text.substr(at + 8, 36);
  }

  // The secrets of the item with `key_id`.
  static std::vector<std::vector<std::uint8_t>> secrets_with_id(const std::string& key_id) {
    platform::KeyringItem item = master_key_keyring_item();
    item.attributes.emplace_back("key-id", key_id);
    std::vector<std::vector<std::uint8_t>> secrets;
    auto found = platform::find_keyring_secrets(item);
    EXPECT_TRUE(found.has_value());
    if (found) {
      for (const auto& secret : *found) secrets.emplace_back(secret.bytes().begin(), secret.bytes().end());
    }
    return secrets;
  }

  // Everything of the application's on disk: the data folder and the key
  // folder (the keyring's own files are the keyring's business).
  testing::TreeSnapshot application_files() const {
    testing::TreeSnapshot files;
    for (const auto& folder : {folder_.parent_path(), key_folder()}) {
      for (auto& [name, state] : snapshot_tree(folder)) files.emplace(folder.filename() / name, std::move(state));
    }
    return files;
  }

  ScratchDir scratch_;
  std::filesystem::path folder_ = scratch_.path() / "com.quon.zor.beta" / "auth-dpapi-v1";
  KeyringDaemon keyring_{scratch_.path() / "keyring-home"};
};

TEST_F(CredentialVaultKeyringTest, KeyLivesInTheKeyringAndValuesSurviveARestart) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "refresh-token-1"}), "ok");

  EXPECT_EQ(keyring_keys(), 1u);
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{"master.key.in-keyring"});
  const auto blob = read_bytes(folder_ / credential_file_name(kUserKey));
  EXPECT_EQ(std::string(blob.begin(), blob.end()).find("refresh-token-1"), std::string::npos);

  EXPECT_EQ(probe({"get", kUserKey}), "value:refresh-token-1");
  EXPECT_EQ(probe({"get", kVerifierKey}), "absent");
  ASSERT_EQ(probe({"remove", kUserKey}), "ok");
  EXPECT_EQ(probe({"get", kUserKey}), "absent");
  EXPECT_EQ(keyring_keys(), 1u);
}

// With the keyring that keeps the key gone, or locked with nobody to unlock
// it, every command fails and nothing on disk changes; once the keyring is
// back, so are the values.
TEST_F(CredentialVaultKeyringTest, KeyringOutOfReachFailsEveryCommandAndChangesNothing) {
  struct Case {
    const char* name;
    bool restart_locked;  // else stopped
  };
  const Case cases[] = {{"gone", false}, {"locked", true}};
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "kept"}), "ok");
  ASSERT_EQ(probe({"set", kVerifierKey, "verifier"}), "ok");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.restart_locked) {
      ASSERT_TRUE(keyring_.start(/*unlocked=*/false));
    } else {
      keyring_.stop();
    }
    const auto before = application_files();
    const std::string failed = "credential_storage_failed";
    EXPECT_EQ(probe({"get", kUserKey}), failed);
    EXPECT_EQ(probe({"get", kSessionKey}), failed);  // never set
    EXPECT_EQ(probe({"set", kUserKey, "replaced"}), failed);
    EXPECT_EQ(probe({"set", kSessionKey, "new"}), failed);
    EXPECT_EQ(probe({"remove", kVerifierKey}), failed);
    EXPECT_EQ(application_files(), before);

    ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
    EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
    EXPECT_EQ(probe({"get", kVerifierKey}), "value:verifier");
    EXPECT_EQ(keyring_keys(), 1u);
  }
}

// Where no Secret Service answers on first use, the key is the 0600 file.
TEST_F(CredentialVaultKeyringTest, WithoutASecretServiceTheKeyFileIsUsed) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
  };
  const Case cases[] = {
      {"none on the session bus", {}},
      {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zor-test-bus"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A first use each time: no key, and no value sealed under one.
    std::filesystem::remove_all(key_folder());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(probe({"set", kUserKey, c.name}, c.environment), "ok");
    EXPECT_EQ(names_in(key_folder()), std::set<std::string>{"master.key"});
    EXPECT_EQ(mode_of(key_folder() / "master.key"), 0600u);
    EXPECT_EQ(mode_of(key_folder()), 0700u);
    EXPECT_EQ(probe({"get", kUserKey}, c.environment), "value:" + std::string(c.name));
  }
}

// A key file made before a keyring ran keeps working once one runs: it is
// neither moved into the keyring nor joined by a key there.
TEST_F(CredentialVaultKeyringTest, AnExistingKeyFileKeepsWorking) {
  ASSERT_EQ(probe({"set", kUserKey, "before"}), "ok");
  const auto key = read_bytes(key_folder() / "master.key");
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));

  EXPECT_EQ(probe({"get", kUserKey}), "value:before");
  ASSERT_EQ(probe({"set", kUserKey, "after"}), "ok");
  EXPECT_EQ(probe({"get", kUserKey}), "value:after");
  ASSERT_EQ(probe({"remove", kUserKey}), "ok");
  EXPECT_EQ(read_bytes(key_folder() / "master.key"), key);
  EXPECT_EQ(names_in(key_folder()), std::set<std::string>{"master.key"});
  EXPECT_EQ(keyring_keys(), 0u);
}

// Items in the keyring that are not the one the record names change nothing,
// whatever they carry or hold: another program's item with the same
// attributes and a key of its own, items of our schema whose secret is no
// key. Values are sealed under our key alone, in every round.
TEST_F(CredentialVaultKeyringTest, ItemsThatAreNotOursAreIgnored) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "before"}), "ok");
  const auto foreign_file = scratch_.path() / "foreign-keys" / "master.key";
  ASSERT_TRUE(platform::protect_data(foreign_file, testing::bytes_of("x"), testing::bytes_of("x")).has_value());
  const auto foreign_key = read_bytes(foreign_file);
  const std::string key_id = record_key_id();

  platform::KeyringItem other_schema = master_key_keyring_item();
  other_schema.schema = "org.example.Other";
  ASSERT_TRUE(platform::add_keyring_secret(other_schema, foreign_key).has_value());
  ASSERT_TRUE(platform::add_keyring_secret(master_key_keyring_item(), testing::bytes_of("sixteen bytes...")));
  platform::KeyringItem same_id = master_key_keyring_item();
  same_id.attributes.emplace_back("key-id", key_id);
  ASSERT_TRUE(platform::add_keyring_secret(same_id, testing::bytes_of("not a key")).has_value());

  for (int round = 0; round < 4; ++round) {
    const std::string value = "round " + std::to_string(round);
    ASSERT_EQ(probe({"set", kSessionKey, value}), "ok");
    EXPECT_EQ(probe({"get", kSessionKey}), "value:" + value);
    auto under_foreign = platform::unprotect_data(foreign_file, read_bytes(folder_ / credential_file_name(kSessionKey)),
                                                  testing::bytes_of(kSessionKey));
    ASSERT_FALSE(under_foreign.has_value());
    EXPECT_EQ(under_foreign.error(), platform::ProtectionError::kBlobRejected);
  }
  EXPECT_EQ(probe({"get", kUserKey}), "value:before");
  ASSERT_EQ(probe({"remove", kUserKey}), "ok");
  EXPECT_EQ(probe({"get", kUserKey}), "absent");
}

// The record deleted while the keyring holds the key: a get takes the key up
// again (it opens the value) and records it anew. With the bus out of reach
// instead, a set fails and makes no key file while values are sealed; once
// the keyring answers again, every value is there.
TEST_F(CredentialVaultKeyringTest, DeletedRecordIsTakenUpAgainAndNeverReplacedByAFile) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "kept"}), "ok");
  const auto record = key_folder() / "master.key.in-keyring";

  std::filesystem::remove(record);
  EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
  EXPECT_TRUE(std::filesystem::exists(record));
  ASSERT_EQ(probe({"set", kVerifierKey, "verifier"}), "ok");

  std::filesystem::remove(record);
  const auto before = application_files();
  const std::vector<std::pair<std::string, std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zor-test-bus"}};
  EXPECT_EQ(probe({"set", kSessionKey, "new"}, no_bus), "credential_storage_failed");
  EXPECT_EQ(probe({"set", kUserKey, "replaced"}, no_bus), "credential_storage_failed");
  EXPECT_EQ(application_files(), before);
  EXPECT_FALSE(std::filesystem::exists(key_folder() / "master.key"));

  EXPECT_EQ(probe({"set", kSessionKey, "new"}), "ok");
  EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
  EXPECT_EQ(probe({"get", kVerifierKey}), "value:verifier");
  EXPECT_EQ(probe({"get", kSessionKey}), "value:new");
}

// The key deleted from a keyring that answers while values sealed under it
// remain: no new key is made in its place, and nothing changes.
TEST_F(CredentialVaultKeyringTest, NoNewKeyWhileValuesSealedUnderTheOldOneRemain) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "kept"}), "ok");
  keyring_.stop();
  KeyringDaemon cleared(scratch_.path() / "cleared-keyring-home");
  ASSERT_TRUE(cleared.start(/*unlocked=*/true));

  const auto before = application_files();
  EXPECT_EQ(probe({"get", kUserKey}), "credential_storage_failed");
  EXPECT_EQ(probe({"set", kSessionKey, "new"}), "credential_storage_failed");
  EXPECT_EQ(application_files(), before);
  EXPECT_EQ(keyring_keys(), 0u);
}

// A record written before items carried a key id: the item of our schema
// that opens the values is taken up, given an id and named in the record;
// another item of the schema that opens nothing is ignored. Where none
// opens them, nothing is taken and nothing changes.
TEST_F(CredentialVaultKeyringTest, RecordWithoutAKeyIdIsUpgradedByProof) {
  // A value sealed under a key the test knows, then moved into the keyring
  // as an earlier version kept it: an item with the application's
  // attributes alone, and a record without an id.
  ASSERT_EQ(probe({"set", kUserKey, "earlier"}), "ok");
  const auto key = read_bytes(key_folder() / "master.key");
  std::filesystem::remove(key_folder() / "master.key");
  const auto record = key_folder() / "master.key.in-keyring";
  testing::write_bytes(record, testing::bytes_of("The master key is kept in the user's keyring, as the item "
                                                 "\"ZOR- master key of saved sign-in data\".\n"));
  ASSERT_EQ(::chmod(record.c_str(), 0600), 0);
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_TRUE(platform::add_keyring_secret(master_key_keyring_item(), std::vector<std::uint8_t>(32, 7)));

  // Only the decoy: nothing opens the value.
  const auto before = application_files();
  EXPECT_EQ(probe({"get", kUserKey}), "credential_storage_failed");
  EXPECT_EQ(probe({"set", kSessionKey, "new"}), "credential_storage_failed");
  EXPECT_EQ(application_files(), before);

  ASSERT_TRUE(platform::add_keyring_secret(master_key_keyring_item(), key));
  EXPECT_EQ(probe({"get", kUserKey}), "value:earlier");
  const auto upgraded = read_bytes(record);
  EXPECT_NE(std::string(upgraded.begin(), upgraded.end()).find("\nkey-id: "), std::string::npos);
  ASSERT_EQ(probe({"set", kSessionKey, "later"}), "ok");
  EXPECT_EQ(probe({"get", kSessionKey}), "value:later");
  EXPECT_EQ(probe({"get", kUserKey}), "value:earlier");
  EXPECT_EQ(read_bytes(record), upgraded);
}


// Any program of the user can change the item the record names, or the
// record itself. While values are saved, a key that opens none of them is
// never used: get and set fail, nothing on disk or in the keyring changes,
// and once the real key is named again every value opens as before.
TEST_F(CredentialVaultKeyringTest, ANamedKeyThatOpensNoSavedValueIsNeverUsed) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "kept"}), "ok");
  ASSERT_EQ(probe({"set", kVerifierKey, "verifier"}), "ok");
  const std::string key_id = record_key_id();
  const auto original = secrets_with_id(key_id);
  ASSERT_EQ(original.size(), 1u);
  const auto saved_record = read_bytes(record());
  // A text of key length, as another program might store.
  const std::string foreign(platform::kMasterKeySize, 'f');
  OtherKeyringClient other(key_id);

  struct Case {
    const char* name;
    std::function<void()> tamper;
    std::function<void()> restore;
  };
  const Case cases[] = {
      {"secret replaced in place",
       [&] {
         ASSERT_TRUE(other.store_text(foreign));
         EXPECT_EQ(secrets_with_id(key_id), std::vector<std::vector<std::uint8_t>>{bytes_of(foreign)});
       },
       [&] { ASSERT_TRUE(other.store_bytes(original[0])); }},
      {"item deleted and another added under its id",
       [&] {
         ASSERT_TRUE(other.clear());
         ASSERT_TRUE(platform::add_keyring_secret(other.item(), bytes_of(foreign)).has_value());
         EXPECT_EQ(secrets_with_id(key_id), std::vector<std::vector<std::uint8_t>>{bytes_of(foreign)});
       },
       [&] {
         ASSERT_TRUE(other.clear());
         ASSERT_TRUE(platform::add_keyring_secret(other.item(), original[0]).has_value());
       }},
      {"record names a planted item",
       [&] {
         const std::string planted_id = base::uuid_v4();
         ASSERT_TRUE(OtherKeyringClient(planted_id).store_text(foreign));
         std::string text(saved_record.begin(), saved_record.end());
         text.replace(text.find(key_id), key_id.size(), planted_id);
         testing::write_bytes(record(), bytes_of(text));
         EXPECT_EQ(record_key_id(), planted_id);
       },
       [&] { testing::write_bytes(record(), saved_record); }},
  };
  const std::string failed = "credential_storage_failed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    const auto before = application_files();
    const std::size_t keys = keyring_keys();
    EXPECT_EQ(probe({"get", kUserKey}), failed);
    EXPECT_EQ(probe({"set", kUserKey, "replaced"}), failed);
    EXPECT_EQ(probe({"set", kSessionKey, "new"}), failed);
    EXPECT_EQ(application_files(), before);
    EXPECT_EQ(keyring_keys(), keys);

    c.restore();
    EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
    EXPECT_EQ(probe({"get", kVerifierKey}), "value:verifier");
    EXPECT_EQ(probe({"get", kSessionKey}), "absent");
    EXPECT_EQ(read_bytes(record()), saved_record);
  }
}

// A second item under the record's id with a key of its own: the one whose
// key opens the saved values is the key, whichever the keyring lists first,
// and values are sealed under it alone.
TEST_F(CredentialVaultKeyringTest, OfTwoItemsUnderTheRecordsIdTheOneThatOpensTheValuesIsTheKey) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "kept"}), "ok");
  const std::string key_id = record_key_id();
  const auto original = secrets_with_id(key_id);
  ASSERT_EQ(original.size(), 1u);
  OtherKeyringClient other(key_id);
  ASSERT_TRUE(platform::add_keyring_secret(other.item(), std::vector<std::uint8_t>(platform::kMasterKeySize, 9)));
  ASSERT_EQ(secrets_with_id(key_id).size(), 2u);

  std::string value;
  for (int round = 0; round < 4; ++round) {
    value = "round " + std::to_string(round);
    ASSERT_EQ(probe({"set", kSessionKey, value}), "ok");
    EXPECT_EQ(probe({"get", kSessionKey}), "value:" + value);
    EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
  }

  // With the real key alone under the id, everything still opens.
  ASSERT_TRUE(other.clear());
  ASSERT_TRUE(platform::add_keyring_secret(other.item(), original[0]).has_value());
  EXPECT_EQ(probe({"get", kSessionKey}), "value:" + value);
  EXPECT_EQ(probe({"get", kUserKey}), "value:kept");
}

// With no value saved there is nothing a key must open: the item the record
// names is used with whatever key it holds, as a key made anew would be.
// The record stays, no item is added, and the next value is sealed under
// the replacement.
TEST_F(CredentialVaultKeyringTest, WithNoValueSavedTheNamedItemIsUsedAsItIs) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kUserKey, "first"}), "ok");
  ASSERT_EQ(probe({"remove", kUserKey}), "ok");
  const auto saved_record = read_bytes(record());
  const std::string replacement(platform::kMasterKeySize, 'r');
  ASSERT_TRUE(OtherKeyringClient(record_key_id()).store_text(replacement));

  ASSERT_EQ(probe({"set", kUserKey, "after"}), "ok");
  EXPECT_EQ(probe({"get", kUserKey}), "value:after");
  EXPECT_EQ(read_bytes(record()), saved_record);
  EXPECT_EQ(keyring_keys(), 1u);

  // A key file holding the replacement opens the value.
  const auto side_folder = scratch_.path() / "side-keys";
  std::filesystem::create_directories(side_folder);
  std::filesystem::permissions(side_folder, std::filesystem::perms::owner_all);
  testing::write_bytes(side_folder / "master.key", bytes_of(replacement));
  std::filesystem::permissions(side_folder / "master.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(platform::unprotect_data(side_folder / "master.key", read_bytes(folder_ / credential_file_name(kUserKey)),
                                     bytes_of(kUserKey)),
            bytes_of("after"));
}

// A value under a per-flow key cannot prove a key: its file's name does
// not tell the key name it was sealed with. Alone, it does not keep other
// values from being saved.
TEST_F(CredentialVaultKeyringTest, AValueThatCannotBeTriedDoesNotBlockSaving) {
  ASSERT_TRUE(keyring_.start(/*unlocked=*/true));
  ASSERT_EQ(probe({"set", kFlowKey, "flow verifier"}), "ok");
  ASSERT_EQ(probe({"set", kUserKey, "user"}), "ok");
  EXPECT_EQ(probe({"get", kFlowKey}), "value:flow verifier");
  EXPECT_EQ(probe({"get", kUserKey}), "value:user");
}
}  // namespace
}  // namespace signin
