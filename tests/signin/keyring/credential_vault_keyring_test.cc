// The credential vault as the application runs it, each operation in a
// fresh process (credential_probe), against a real gnome-keyring Secret
// Service on the test session's own bus: where the master key lives in each
// case, that values survive a restart, and that with the keyring gone or
// locked every command fails and nothing on disk changes.
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "signin/backend_project.h"
#include "signin/credential_key.h"
#include "signin/credential_test_support.h"
#include "signin/credential_vault.h"
#include "signin/keyring/keyring_daemon.h"

namespace signin {
namespace {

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
    std::filesystem::remove_all(key_folder());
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

}  // namespace
}  // namespace signin
