// A named pipe where a credential file belongs: the read fails at once, as
// for an unreadable file, and the key is free for the next operation.
#include <gtest/gtest.h>

#include "platform/special_files.h"
#include "signin/backend_project.h"
#include "signin/credential_key.h"
#include "signin/credential_test_support.h"
#include "signin/credential_vault.h"

namespace signin {
namespace {

TEST(CredentialFiles, NamedPipeAtACredentialFile) {
  testing::ScratchDir scratch;
  const std::filesystem::path folder = scratch.path() / "com.quon.zor.beta" / "auth-dpapi-v1";
  std::filesystem::create_directories(folder);
  PendingCredentialKeys pending;
  const VaultContext vault{&folder, &pending};
  const std::string key = "zor-auth-session-v1:" + std::string(backend_project_ref());
  platform::testing::make_fifo(folder / credential_file_name(key));

  auto read = platform::testing::promptly("zor_credential_get", [&] { return guarded_credential_read(vault, key); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "credential_storage_failed");
  // The key's claim ended with the read: a write replaces the pipe.
  ASSERT_TRUE(credential_set_body(vault, key, "value"));
  auto stored = guarded_credential_read(vault, key);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "value");
}

}  // namespace
}  // namespace signin
