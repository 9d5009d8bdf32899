// Which storage keys the vault accepts and how their files are named.
#include "signin/credential_key.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/uuid.h"
#include "signin/backend_project.h"

namespace signin {
namespace {

// Builds the session key for this backend project, with an optional suffix appended after the
// reference.
std::string session(std::string_view suffix = "") {
  return "zor-auth-session-v1:" + std::string(backend_project_ref()) + std::string(suffix);
}

TEST(BackendProject, HostIsNamedByTheSameReference) {
  // The reference is 20 characters, and the host name is built from that same reference.
  EXPECT_EQ(backend_project_ref().size(), 20u);
  EXPECT_EQ(backend_host(), std::string(backend_project_ref()) + ".supabase.co");
}

// Flow ids are accepted from 8 to 64 characters of letters, digits, '_' and '-'. Every near miss
// is refused: a wrong length, '.', a space, non-ASCII text, a missing or extra part, a case
// change, an embedded NUL, or a shortened reference.
TEST(CredentialKeyAllowList, AcceptsExactlyTheKeysThePageUses) {
  const std::string ref(backend_project_ref());
  std::string upper_ref = ref;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper_ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string key;
    bool allowed;
  };
  const Case cases[] = {
      {session(), true},
      {session("-code-verifier"), true},
      {session("-flows-code-verifier"), true},
      {session("-user"), true},
      {"zor-auth-partition-v1:" + ref, true},
      {session("-flow-") + "abcdefgh" + "-code-verifier", true},                 // 8
      {session("-flow-") + std::string(64, 'Z') + "-code-verifier", true},       // 64
      {session("-flow-") + "Ab_9-xY_0-zz" + "-code-verifier", true},             // every class
      {session("-flow-") + "abcdefg" + "-code-verifier", false},                 // 7
      {session("-flow-") + std::string(65, 'a') + "-code-verifier", false},      // 65
      {session("-flow-") + "abcd.efgh" + "-code-verifier", false},               // "."
      {session("-flow-") + "abcd efgh" + "-code-verifier", false},
      {session("-flow-") + "abcdéfgh" + "-code-verifier", false},
      {session("-flow--code-verifier"), false},
      {session("-flow-code-verifier"), false},
      {session("-flow-") + "abcdefgh", false},
      {session("-flow-") + "abcdefgh" + "-code-verifier-", false},
      {"ZOR-AUTH-SESSION-V1:" + ref, false},                                     // case change
      {"zor-auth-session-v1:" + upper_ref, false},
      {session("-User"), false},
      {session("-user") + std::string(1, '\0'), false},
      {session("-userx"), false},
      {"zor-auth-partition-v1:" + ref + "-user", false},
      {"zor-auth-partition-v1:" + ref.substr(1), false},
      {"zor-auth-session-v1:" + ref.substr(0, 19), false},
      {"zor-auth-session-v1:", false},
      {"", false},
  };
  // The key is printed with each failure, so the failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(is_allowed_credential_key(c.key), c.allowed) << c.key;
}

TEST(CredentialFileName, IsTheKeysDigestAndNeverTheKey) {
  const std::string key = session("-user");
  EXPECT_EQ(credential_file_name(key), base::sha256_hex(key) + ".bin");

  const std::string temp = credential_temp_file_name(key);
  // 64 hex digits, '.', a 36-character UUID and ".tmp" make 105 characters.
  ASSERT_EQ(temp.size(), 64 + 1 + 36 + 4);
  EXPECT_EQ(temp.substr(0, 65), base::sha256_hex(key) + ".");
  EXPECT_TRUE(base::is_uuid_v4(temp.substr(65, 36))) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp"));
  // Each call draws a new UUID, so two temporary names for one key differ.
  EXPECT_NE(credential_temp_file_name(key), temp);
}

}  // namespace
}  // namespace signin
