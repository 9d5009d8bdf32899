// The per-user data protection: sealed blobs open only under the same key
// with the same entropy, and the master key file is created once, privately,
// and never replaced.
#include "platform/data_protection.h"

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "signin/credential_test_support.h"

namespace platform {
namespace {

using signin::testing::bytes_of;
using signin::testing::mode_of;
using signin::testing::read_bytes;
using signin::testing::ScratchDir;
using signin::testing::write_bytes;

class DataProtectionTest : public ::testing::Test {
 protected:
  std::filesystem::path key_folder() const { return scratch_.path() / "user" / "keys"; }
  std::filesystem::path key_file() const { return key_folder() / "master.key"; }

  std::vector<std::uint8_t> seal(const std::vector<std::uint8_t>& data, std::string_view entropy = "entropy") {
    auto blob = protect_data(key_file(), data, bytes_of(entropy));
    EXPECT_TRUE(blob.has_value());
    return blob.value_or(std::vector<std::uint8_t>{});
  }

  // A valid key file made by a first seal.
  std::vector<std::uint8_t> make_key() {
    (void)seal(bytes_of("x"));
    return read_bytes(key_file());
  }

  ScratchDir scratch_;
};

TEST_F(DataProtectionTest, SealedDataOpensWithTheSameKeyAndEntropy) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, bytes_of("sign-in session"), std::vector<std::uint8_t>(65536, 0xAB), {0x00, 0xFF, 0x80}};
  for (const auto& data : cases) {
    const auto blob = seal(data, "zor-auth-session-v1:abcdefghijklmnopqrst");
    ASSERT_EQ(blob.size(), data.size() + kProtectedBlobOverhead);
    EXPECT_EQ(blob[0], kProtectedBlobVersion);
    auto opened = unprotect_data(key_file(), blob, bytes_of("zor-auth-session-v1:abcdefghijklmnopqrst"));
    ASSERT_TRUE(opened.has_value()) << data.size();
    EXPECT_EQ(*opened, data);
  }
}

TEST_F(DataProtectionTest, EachSealUsesAFreshNonce) {
  const auto data = bytes_of("same value");
  EXPECT_NE(seal(data), seal(data));
}

// Every byte of a blob is covered: version, nonce, ciphertext and tag.
TEST_F(DataProtectionTest, AnyAlteredByteIsRejected) {
  const auto blob = seal(bytes_of("value"));
  for (std::size_t i = 0; i < blob.size(); ++i) {
    auto altered = blob;
    altered[i] ^= 0x01;
    auto opened = unprotect_data(key_file(), altered, bytes_of("entropy"));
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_EQ(opened.error(), ProtectionError::kBlobRejected) << "byte " << i;
  }
}

TEST_F(DataProtectionTest, BlobsAreBoundToEntropyKeyAndLength) {
  const auto blob = seal(bytes_of("value"), "key-a");
  ScratchDir other_user;
  const auto other_key = other_user.path() / "keys" / "master.key";
  ASSERT_TRUE(protect_data(other_key, bytes_of("y"), bytes_of("z")).has_value());

  struct Case {
    const char* name;
    std::filesystem::path key;
    std::vector<std::uint8_t> blob;
    std::string entropy;
  };
  const Case cases[] = {
      {"other entropy", key_file(), blob, "key-b"},
      {"empty entropy", key_file(), blob, ""},
      {"other user's key", other_key, blob, "key-a"},
      {"truncated", key_file(), std::vector<std::uint8_t>(blob.begin(), blob.end() - 1), "key-a"},
      {"shorter than the overhead", key_file(), std::vector<std::uint8_t>(blob.begin(), blob.begin() + 28), "key-a"},
      {"empty", key_file(), {}, "key-a"},
  };
  for (const Case& c : cases) {
    auto opened = unprotect_data(c.key, c.blob, bytes_of(c.entropy));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), ProtectionError::kBlobRejected) << c.name;
  }
}

TEST_F(DataProtectionTest, FirstSealCreatesAPrivateKeyInAPrivateFolder) {
  ASSERT_FALSE(std::filesystem::exists(scratch_.path() / "user"));
  const auto key = make_key();
  EXPECT_EQ(key.size(), kMasterKeySize);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  // Nothing else is left in the folder (no temporary file of the creation).
  EXPECT_EQ(signin::testing::names_in(key_folder()), std::set<std::string>{"master.key"});
  // Later seals reuse the key.
  (void)seal(bytes_of("again"));
  EXPECT_EQ(read_bytes(key_file()), key);
}

TEST_F(DataProtectionTest, OpeningWithoutAKeyCreatesNothing) {
  auto opened = unprotect_data(key_file(), std::vector<std::uint8_t>(40, 1), bytes_of("entropy"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ProtectionError::kMasterKeyUnavailable);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "user"));
}

// A key file that is not exactly what a first use makes is refused and left
// alone: replacing it would lose every value sealed under it.
TEST_F(DataProtectionTest, SuspiciousKeyFilesAreRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::vector<std::uint8_t>& key)> spoil;
    ProtectionError expected;
  };
  const Case cases[] = {
      {"readable by group", [](auto& f, auto&) { ::chmod(f.c_str(), 0640); }, ProtectionError::kMasterKeyRejected},
      {"readable by others", [](auto& f, auto&) { ::chmod(f.c_str(), 0604); }, ProtectionError::kMasterKeyRejected},
      {"writable by group", [](auto& f, auto&) { ::chmod(f.c_str(), 0620); }, ProtectionError::kMasterKeyRejected},
      {"one byte short",
       [](auto& f, auto& k) { write_bytes(f, std::vector<std::uint8_t>(k.begin(), k.end() - 1)); },
       ProtectionError::kMasterKeyRejected},
      {"one byte long",
       [](auto& f, auto& k) {
         auto longer = k;
         longer.push_back(0);
         write_bytes(f, longer);
       },
       ProtectionError::kMasterKeyRejected},
      {"empty", [](auto& f, auto&) { write_bytes(f, {}); }, ProtectionError::kMasterKeyRejected},
      {"a link to a key",
       [](auto& f, auto&) {
         std::filesystem::rename(f, f.parent_path() / "real.key");
         std::filesystem::create_symlink("real.key", f);
       },
       ProtectionError::kMasterKeyRejected},
      {"a folder",
       [](auto& f, auto&) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       },
       ProtectionError::kMasterKeyRejected},
      {"folder open to others",
       [](auto& f, auto&) { ::chmod(f.parent_path().c_str(), 0755); }, ProtectionError::kMasterKeyRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const auto file = scratch.path() / "keys" / "master.key";
    ASSERT_TRUE(protect_data(file, bytes_of("x"), {}).has_value());
    const auto blob = *protect_data(file, bytes_of("value"), {});
    c.spoil(file, read_bytes(file));
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    const auto content_before = std::filesystem::is_regular_file(file) ? read_bytes(file) : std::vector<std::uint8_t>{};

    auto sealed = protect_data(file, bytes_of("new"), {});
    auto opened = unprotect_data(file, blob, {});
    ASSERT_FALSE(sealed.has_value());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(sealed.error(), c.expected);
    EXPECT_EQ(opened.error(), c.expected);

    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (std::filesystem::is_regular_file(file)) {
      EXPECT_EQ(read_bytes(file), content_before);
    }
  }
}

// Concurrent first uses must settle on one key, or some of them would seal
// under a key that is then lost.
TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey) {
  signin::testing::expect_concurrent_first_uses_agree(key_file());
  EXPECT_EQ(signin::testing::names_in(key_folder()), std::set<std::string>{"master.key"});
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A temporary file of the key's creation whose clean-up failed (a second
// link to the key) is swept at the next use; names this module would not
// make, links and folders of the same form are left alone.
TEST(DataProtectionTempFileTest, LeftoversOfTheKeyAreSweptAndNothingElse) {
  ScratchDir scratch;
  const auto folder = scratch.path() / "keys";
  const auto key_file = folder / "master.key";
  const auto blob = protect_data(key_file, bytes_of("value"), bytes_of("entropy"));
  ASSERT_TRUE(blob.has_value());
  const std::string leftover = ".master-key-0b5e4a1c-6f2d-4e8a-9c3b-7d1e2f3a4b5c.tmp";
  std::filesystem::create_hard_link(key_file, folder / leftover);
  const std::set<std::string> kept = {
      "master.key",
      ".master-key-0B5E4A1C-6F2D-4E8A-9C3B-7D1E2F3A4B5C.tmp",     // not the program's form
      ".master-key-0b5e4a1c-6f2d-4e8a-9c3b-7d1e2f3a4b5c.tmp.old",  // another name
      ".master-key-not-a-uuid.tmp",
      "master-key-0b5e4a1c-6f2d-4e8a-9c3b-7d1e2f3a4b5c.tmp",
      ".master-key-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.tmp",  // a link
      ".master-key-2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6a.tmp",  // a folder
  };
  for (const std::string& name : kept) {
    if (name == "master.key") continue;
    if (name.starts_with(".master-key-1c2d")) {
      write_bytes(scratch.path() / "target", bytes_of("not the program's"));
      std::filesystem::create_symlink(scratch.path() / "target", folder / name);
    } else if (name.starts_with(".master-key-2d3e")) {
      std::filesystem::create_directory(folder / name);
    } else {
      write_bytes(folder / name, bytes_of("someone else's"));
    }
  }

  EXPECT_EQ(unprotect_data(key_file, *blob, bytes_of("entropy")), bytes_of("value"));
  EXPECT_EQ(signin::testing::names_in(folder), kept);
  EXPECT_EQ(read_bytes(scratch.path() / "target"), bytes_of("not the program's"));
  EXPECT_EQ(read_bytes(folder / ".master-key-not-a-uuid.tmp"), bytes_of("someone else's"));
}

// With data sealed under a key file that is gone, no new key is made: the
// data would be lost for good, as would every value sealed under the new
// key once the old one came back.
TEST(DataProtectionSealedDataTest, NoNewKeyWhileSealedDataExists) {
  ScratchDir scratch;
  const auto key_file = scratch.path() / "keys" / "master.key";
  bool sealed = false;
  const MasterKeyLocation location(key_file, nullptr, [&]() -> std::expected<SealedData, ProtectionError> {
    return SealedData{.any = sealed, .samples = {}};
  });
  ASSERT_TRUE(protect_data(location, bytes_of("value"), bytes_of("entropy")).has_value());
  sealed = true;
  std::filesystem::remove(key_file);

  auto again = protect_data(location, bytes_of("new"), bytes_of("entropy"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ProtectionError::kMasterKeyUnavailable);
  EXPECT_TRUE(signin::testing::names_in(key_file.parent_path()).empty());

  // Once nothing sealed is left, a new key may be made.
  sealed = false;
  EXPECT_TRUE(protect_data(location, bytes_of("new"), bytes_of("entropy")).has_value());
  EXPECT_TRUE(std::filesystem::exists(key_file));
}

}  // namespace
}  // namespace platform
