// The vault's operations on a folder of the test's own: round trips, the
// value limit, the allow-list before any file access, rejected files, the
// per-key exclusion, and what is left on disk.
#include "signin/credential_vault.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "platform/data_protection.h"
#include "signin/backend_project.h"
#include "signin/credential_key.h"
#include "signin/credential_test_support.h"
#include "platform/sync_log/sync_log.h"

namespace signin {
namespace {

using testing::bytes_of;
using testing::mode_of;
using testing::names_in;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

const std::string kRef(backend_project_ref());
const std::string kSessionKey = "zor-auth-session-v1:" + kRef;
const std::string kUserKey = kSessionKey + "-user";
const std::string kVerifierKey = kSessionKey + "-code-verifier";

// Outcomes as readable text, so failures print well: "absent", "value:<v>",
// "ok", or the failure code.
std::string outcome(const std::expected<std::optional<std::string>, std::string>& got) {
  if (!got) return got.error();
  return *got ? "value:" + **got : "absent";
}
std::string outcome(const std::expected<void, std::string>& done) { return done ? "ok" : done.error(); }

class CredentialVaultTest : public ::testing::Test {
 protected:
  CredentialVaultTest() {
    std::filesystem::create_directories(folder_);
    vault_ = VaultContext{&folder_, &pending_};
  }

  std::string get(std::string_view key) { return outcome(guarded_credential_read(vault_, key)); }
  std::string set(std::string_view key, std::string_view value) {
    return outcome(credential_set_body(vault_, key, value));
  }
  std::string remove(std::string_view key) { return outcome(credential_remove_body(vault_, key)); }

  std::filesystem::path file_of(std::string_view key) const { return folder_ / credential_file_name(key); }

  // Asserts that no write left a temporary file behind.
  void expect_no_temporary_files() const {
    for (const auto& name : names_in(folder_)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }

  ScratchDir scratch_;
  std::filesystem::path folder_ = scratch_.path() / "com.quon.zor.beta" / "auth-dpapi-v1";
  PendingCredentialKeys pending_;
  VaultContext vault_;
};

TEST_F(CredentialVaultTest, SetGetRemoveRoundTrip) {
  EXPECT_EQ(get(kUserKey), "absent");  // never set
  EXPECT_EQ(remove(kUserKey), "ok");               // nothing to remove

  const std::string values[] = {"{\"id\":1}", "", "日本語 ✓ \x7f", std::string(kMaxCredentialValueBytes, 'v')};
  for (const std::string& value : values) {
    ASSERT_EQ(set(kUserKey, value), "ok") << value.size();
    EXPECT_EQ(get(kUserKey), "value:" + std::string(value));
  }
  // Keys are kept apart.
  ASSERT_EQ(set(kVerifierKey, "verifier"), "ok");
  EXPECT_EQ(get(kUserKey), "value:" + std::string(values[3]));

  ASSERT_EQ(remove(kUserKey), "ok");
  EXPECT_EQ(get(kUserKey), "absent");
  EXPECT_EQ(get(kVerifierKey), "value:" + std::string("verifier"));
  expect_no_temporary_files();
  EXPECT_FALSE(pending_.TEST_contains(kUserKey));
}

// A removal flushes the folder after the deletion: until then a power cut
// could bring the removed sign-in back.
TEST_F(CredentialVaultTest, RemovalIsFlushed) {
  ASSERT_EQ(set(kUserKey, "v"), "ok");
  const auto folder = std::filesystem::canonical(folder_);
  platform::testing::start_file_event_record();
  ASSERT_EQ(remove(kUserKey), "ok");
  const auto events = platform::testing::recorded_file_events();
  const long unlinked = platform::testing::find_file_event(events, {"unlink", folder / credential_file_name(kUserKey)});
  ASSERT_GE(unlinked, 0);
  EXPECT_GT(platform::testing::find_file_event(events, {"fsync", folder}, unlinked), unlinked);
}

TEST_F(CredentialVaultTest, FileHoldsOnlyTheSealedBlobUnderTheKeysDigest) {
  const std::string value = "refresh-token-0123456789";
  ASSERT_EQ(set(kSessionKey, value), "ok");
  EXPECT_EQ(names_in(folder_), std::set<std::string>{base::sha256_hex(kSessionKey) + ".bin"});
  const auto blob = read_bytes(file_of(kSessionKey));
  EXPECT_EQ(blob.size(), value.size() + platform::kProtectedBlobOverhead);
  const std::string text(blob.begin(), blob.end());
  EXPECT_EQ(text.find(value), std::string::npos);
  EXPECT_EQ(mode_of(file_of(kSessionKey)), 0600u);
}

TEST_F(CredentialVaultTest, ValueLimitIsCheckedBeforeAnyFileChanges) {
  ASSERT_EQ(set(kUserKey, "old"), "ok");
  const auto before = read_bytes(file_of(kUserKey));
  EXPECT_EQ(set(kUserKey, std::string(kMaxCredentialValueBytes + 1, 'v')),
            "credential_value_limit");
  EXPECT_EQ(read_bytes(file_of(kUserKey)), before);
  EXPECT_EQ(get(kUserKey), "value:" + std::string("old"));
}

// Refused keys are refused before the folder is even looked at: with no
// folder published, the answer is still the denial, not a storage failure.
TEST_F(CredentialVaultTest, DeniedKeysAreRefusedBeforeAnyFileAccess) {
  const VaultContext unpublished{nullptr, &pending_};
  const std::string denied[] = {"zor-auth-session-v1:" + std::string(20, 'Z'), kSessionKey + "-flow-abc.efgh-code-verifier",
                                kSessionKey + "-flow-abcdefg-code-verifier", "other"};
  for (const std::string& key : denied) {
    EXPECT_EQ(outcome(guarded_credential_read(unpublished, key)), "credential_key_denied");
    EXPECT_EQ(outcome(credential_set_body(unpublished, key, std::string(kMaxCredentialValueBytes + 1, 'v'))),
              "credential_key_denied");
    EXPECT_EQ(outcome(credential_remove_body(unpublished, key)), "credential_key_denied");
  }
}

TEST_F(CredentialVaultTest, UnpublishedFolderFailsAndCreatesNothing) {
  const VaultContext unpublished{nullptr, &pending_};
  const std::string failed = "credential_storage_failed";
  EXPECT_EQ(outcome(guarded_credential_read(unpublished, kUserKey)), failed);
  EXPECT_EQ(outcome(credential_set_body(unpublished, kUserKey, "v")), failed);
  EXPECT_EQ(outcome(credential_remove_body(unpublished, kUserKey)), failed);
  EXPECT_TRUE(names_in(folder_).empty());
  EXPECT_EQ(names_in(scratch_.path()), std::set<std::string>{"com.quon.zor.beta"});
  EXPECT_FALSE(pending_.TEST_contains(kUserKey));
}

// Files that were not sealed by this user for this key, or were damaged,
// must never yield a value.
TEST_F(CredentialVaultTest, ForeignOrDamagedFilesFail) {
  ScratchDir other_user;
  const auto other_folder = other_user.path() / "com.quon.zor.beta" / "auth-dpapi-v1";
  std::filesystem::create_directories(other_folder);

  struct Case {
    const char* name;
    std::function<void()> plant;  // puts a file under kUserKey's name
  };
  const Case cases[] = {
      {"copied from another key",
       [&] {
         ASSERT_EQ(set(kVerifierKey, "verifier"), "ok");
         std::filesystem::copy_file(file_of(kVerifierKey), file_of(kUserKey),
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"one byte altered",
       [&] {
         ASSERT_EQ(set(kUserKey, "value"), "ok");
         auto blob = read_bytes(file_of(kUserKey));
         blob[blob.size() / 2] ^= 0x40;
         write_bytes(file_of(kUserKey), blob);
       }},
      {"written under another user's master key",
       [&] {
         ASSERT_EQ(outcome(credential_set_body(VaultContext{&other_folder, &pending_}, kUserKey, "theirs")), "ok");
         std::filesystem::copy_file(other_folder / credential_file_name(kUserKey), file_of(kUserKey),
                                    std::filesystem::copy_options::overwrite_existing);
       }},
      {"longer than any blob",
       [&] { write_bytes(file_of(kUserKey), std::vector<std::uint8_t>(kMaxProtectionBytes + 1, 0x01)); }},
      {"much longer than any blob",
       [&] { write_bytes(file_of(kUserKey), std::vector<std::uint8_t>(4 * kMaxProtectionBytes, 0x01)); }},
      {"empty", [&] { write_bytes(file_of(kUserKey), {}); }},
      {"a folder", [&] {
         std::filesystem::remove(file_of(kUserKey));
         std::filesystem::create_directory(file_of(kUserKey));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(get(kUserKey), "credential_storage_failed");
    std::filesystem::remove_all(file_of(kUserKey));
  }
}

TEST_F(CredentialVaultTest, UnfitPlaintextIsInvalid) {
  const std::filesystem::path key_file = master_key_file_for(folder_);
  const std::vector<std::uint8_t> plaintexts[] = {
      {'o', 'k', 0xC3},                                                   // cut UTF-8 sequence
      {0xED, 0xA0, 0x80},                                                 // surrogate
      std::vector<std::uint8_t>(kMaxCredentialValueBytes + 1, 'v'),       // over the value limit
  };
  for (const auto& plain : plaintexts) {
    auto blob = platform::protect_data(key_file, plain, bytes_of(kUserKey));
    ASSERT_TRUE(blob.has_value());
    write_bytes(file_of(kUserKey), *blob);
    EXPECT_EQ(get(kUserKey), "credential_storage_invalid") << plain.size();
  }
}

TEST_F(CredentialVaultTest, OperationsOnAClaimedKeyArePendingWhileOthersProceed) {
  ASSERT_EQ(set(kUserKey, "before"), "ok");
  {
    auto in_flight = pending_.claim_credential_key(kUserKey);
    ASSERT_TRUE(in_flight.has_value());
    const std::string pending = "credential_storage_pending";
    EXPECT_EQ(get(kUserKey), pending);
    EXPECT_EQ(set(kUserKey, "during"), pending);
    EXPECT_EQ(remove(kUserKey), pending);
    // The refused calls did not take the claim away.
    EXPECT_TRUE(pending_.TEST_contains(kUserKey));

    ASSERT_EQ(set(kVerifierKey, "other"), "ok");
    EXPECT_EQ(get(kVerifierKey), "value:" + std::string("other"));
    ASSERT_EQ(remove(kVerifierKey), "ok");
  }
  // Released: the key works again, and nothing changed meanwhile.
  EXPECT_EQ(get(kUserKey), "value:" + std::string("before"));
}

TEST_F(CredentialVaultTest, ClaimIsReleasedWhenTheOperationFails) {
  // A folder at the file's name makes the move, the read and the delete fail.
  std::filesystem::create_directory(file_of(kUserKey));
  EXPECT_EQ(set(kUserKey, "v"), "credential_storage_failed");
  EXPECT_EQ(get(kUserKey), "credential_storage_failed");
  EXPECT_EQ(remove(kUserKey), "credential_storage_failed");
  EXPECT_FALSE(pending_.TEST_contains(kUserKey));
  expect_no_temporary_files();
}

TEST_F(CredentialVaultTest, PoisonedKeySetFails) {
  pending_.TEST_poison();
  const std::string failed = "credential_storage_failed";
  EXPECT_EQ(get(kUserKey), failed);
  EXPECT_EQ(set(kUserKey, "v"), failed);
  EXPECT_EQ(remove(kUserKey), failed);
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(CredentialVaultTest, MasterKeyIsPrivateAndOutsideTheCredentialFolder) {
  ASSERT_EQ(set(kUserKey, "v"), "ok");
  const std::filesystem::path key_file = scratch_.path() / "com.quon.zor.beta.keys" / "master.key";
  EXPECT_EQ(master_key_file_for(folder_), key_file);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_file), platform::kMasterKeySize);
  EXPECT_EQ(names_in(scratch_.path() / "com.quon.zor.beta"), std::set<std::string>{"auth-dpapi-v1"});
}

TEST(MasterKeyFileFor, IsASiblingOfTheApplicationDataFolder) {
  EXPECT_EQ(master_key_file_for("/home/u/.local/share/com.quon.zor.beta/auth-dpapi-v1"),
            "/home/u/.local/share/com.quon.zor.beta.keys/master.key");
  EXPECT_EQ(master_key_file_for("/home/u/.local/share/com.quon.zor.beta/auth-dpapi-v1/"),
            "/home/u/.local/share/com.quon.zor.beta.keys/master.key");
}

// A master key that cannot be trusted is never replaced by a new one, which
// would make every stored value unreadable for good.
TEST_F(CredentialVaultTest, UntrustedMasterKeyFailsWithoutLosingValues) {
  ASSERT_EQ(set(kUserKey, "keep me"), "ok");
  const std::filesystem::path key_file = master_key_file_for(folder_);
  const auto key = read_bytes(key_file);
  ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);

  EXPECT_EQ(get(kUserKey), "credential_storage_failed");
  EXPECT_EQ(set(kUserKey, "new"), "credential_storage_failed");
  EXPECT_EQ(set(kVerifierKey, "new"), "credential_storage_failed");
  EXPECT_EQ(read_bytes(key_file), key);
  expect_no_temporary_files();

  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  EXPECT_EQ(get(kUserKey), "value:" + std::string("keep me"));
}

// A deleted key file is not replaced by a new key while values sealed under
// it are there: they would be lost for good, and so would every value sealed
// under the new key once the old file came back from a backup. Once the
// values are removed, a set makes a new key.
TEST_F(CredentialVaultTest, NoNewKeyWhileValuesSealedUnderTheOldOneRemain) {
  ASSERT_EQ(set(kUserKey, "kept"), "ok");
  const std::filesystem::path key_file = master_key_file_for(folder_);
  const auto key = read_bytes(key_file);
  std::filesystem::remove(key_file);
  const auto values = names_in(folder_);

  EXPECT_EQ(set(kVerifierKey, "new"), "credential_storage_failed");
  EXPECT_EQ(set(kUserKey, "new"), "credential_storage_failed");
  EXPECT_EQ(get(kUserKey), "credential_storage_failed");
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_EQ(names_in(folder_), values);

  write_bytes(key_file, key);
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  EXPECT_EQ(get(kUserKey), "value:kept");
  std::filesystem::remove(key_file);
  ASSERT_EQ(remove(kUserKey), "ok");
  EXPECT_EQ(set(kUserKey, "fresh"), "ok");
  EXPECT_EQ(get(kUserKey), "value:fresh");
}

}  // namespace
}  // namespace signin
