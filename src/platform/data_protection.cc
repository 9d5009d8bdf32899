#include "platform/data_protection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/uuid.h"
#include "platform/durable_file.h"
#include "platform/file_io.h"
#include "platform/private_storage.h"

namespace platform {
namespace {

constexpr mode_t kKeyFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;

// The key bytes, wiped when dropped so no copy lingers in freed memory.
class MasterKey {
 public:
  MasterKey() = default;
  ~MasterKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;

  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kMasterKeySize> bytes_{};
};

struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* ctx;
};

using Status = std::expected<void, ProtectionError>;

std::unexpected<ProtectionError> fail(ProtectionError error) { return std::unexpected(error); }

// Only the owner, who must be us, may have any access: anyone else who can
// read the key can open every blob, and anyone who can write it can make us
// seal new values under a key of their choosing.
bool private_to_us(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

std::filesystem::path key_folder_of(const std::filesystem::path& master_key_file) {
  std::filesystem::path folder = master_key_file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Checks the key folder, creating it (and missing parents) when asked.
Status check_key_folder(const std::filesystem::path& folder, bool create) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return fail(ProtectionError::kMasterKeyUnavailable);
    if (!create_private_folders(folder.parent_path())) return fail(ProtectionError::kMasterKeyUnavailable);
    // EEXIST: a concurrent first use made it; it is checked below like any other.
    if (::mkdir(folder.c_str(), kKeyFolderMode) == 0) {
      // The new folder's entry must survive a crash like the key inside it.
      const std::filesystem::path parent = folder.parent_path();
      if (!sync_directory(parent.empty() ? "." : parent)) return fail(ProtectionError::kMasterKeyUnavailable);
    } else if (errno != EEXIST) {
      return fail(ProtectionError::kMasterKeyUnavailable);
    }
    if (::lstat(folder.c_str(), &st) != 0) return fail(ProtectionError::kMasterKeyUnavailable);
  }
  if (!S_ISDIR(st.st_mode) || !private_to_us(st)) return fail(ProtectionError::kMasterKeyRejected);
  return {};
}

enum class KeyFile { kLoaded, kAbsent };

// Reads an existing key file into `key`.
std::expected<KeyFile, ProtectionError> read_key(const std::filesystem::path& file, MasterKey& key) {
  // No link is followed, and only a regular file is opened.
  auto opened = open_regular_file(file, O_RDONLY | O_NOFOLLOW);
  if (!opened) {
    const std::error_code error = opened.error();
    if (error == std::errc::no_such_file_or_directory) return KeyFile::kAbsent;
    // A link, a folder, a pipe, a socket or a device.
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::is_a_directory ||
        error == std::errc::no_such_device_or_address) {
      return fail(ProtectionError::kMasterKeyRejected);
    }
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(ProtectionError::kMasterKeyUnavailable);
  if (!S_ISREG(st.st_mode) || !private_to_us(st) || st.st_size != static_cast<off_t>(kMasterKeySize)) {
    return fail(ProtectionError::kMasterKeyRejected);
  }
  // One byte more than a key, so a file that grew after the fstat is caught.
  std::array<std::uint8_t, kMasterKeySize + 1> buffer{};
  auto count = read_fully(fd.get(), buffer);
  std::copy_n(buffer.begin(), kMasterKeySize, key.data());
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (!count) return fail(ProtectionError::kMasterKeyUnavailable);
  if (*count != kMasterKeySize) return fail(ProtectionError::kMasterKeyRejected);
  return KeyFile::kLoaded;
}

// Makes a new key and publishes it under `file` unless one appeared there
// meanwhile, in which case that one is loaded instead. The key is written
// whole to a private temporary file first and then hard-linked to its
// name: link() never replaces, so the name only ever holds a complete key
// and a concurrent creator's key is never overwritten.
Status create_key(const std::filesystem::path& folder, const std::filesystem::path& file, MasterKey& key) {
  if (RAND_bytes(key.data(), static_cast<int>(kMasterKeySize)) != 1) return fail(ProtectionError::kCryptoFailed);
  const std::filesystem::path temp = folder / (".master-key-" + base::uuid_v4() + ".tmp");
  auto created = create_new_file(temp, kKeyFileMode);
  if (!created) return fail(ProtectionError::kMasterKeyUnavailable);
  UniqueFd fd = std::move(*created);
  auto written = write_synced_and_close(fd, std::span<const std::uint8_t>(key.data(), kMasterKeySize));
  const int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
  const int link_errno = errno;
  (void)fd.close();
  (void)remove_file(temp);
  if (!written) return fail(ProtectionError::kMasterKeyUnavailable);
  if (linked != 0) {
    if (link_errno != EEXIST) return fail(ProtectionError::kMasterKeyUnavailable);
    auto theirs = read_key(file, key);
    if (!theirs) return fail(theirs.error());
    // Gone again between the link and the read: someone is deleting keys.
    if (*theirs == KeyFile::kAbsent) return fail(ProtectionError::kMasterKeyUnavailable);
    return {};
  }
  if (!sync_directory(folder)) return fail(ProtectionError::kMasterKeyUnavailable);
  return {};
}

Status load_key(const std::filesystem::path& file, MasterKey& key, bool create) {
  const std::filesystem::path folder = key_folder_of(file);
  if (auto checked = check_key_folder(folder, create); !checked) return checked;
  auto loaded = read_key(file, key);
  if (!loaded) return fail(loaded.error());
  if (*loaded == KeyFile::kLoaded) return {};
  if (!create) return fail(ProtectionError::kMasterKeyUnavailable);
  return create_key(folder, file, key);
}

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::expected<std::vector<std::uint8_t>, ProtectionError> protect_data(const std::filesystem::path& master_key_file,
                                                                      std::span<const std::uint8_t> data,
                                                                      std::span<const std::uint8_t> entropy) {
  if (!fits_int(data.size()) || !fits_int(entropy.size())) return fail(ProtectionError::kCryptoFailed);
  MasterKey key;
  if (auto loaded = load_key(master_key_file, key, /*create=*/true); !loaded) return fail(loaded.error());

  std::vector<std::uint8_t> blob(kProtectedBlobOverhead + data.size());
  std::uint8_t* nonce = blob.data() + 1;
  std::uint8_t* ciphertext = nonce + kProtectedBlobNonceSize;
  std::uint8_t* tag = ciphertext + data.size();
  blob[0] = kProtectedBlobVersion;
  // A fresh random nonce per blob; with 96 random bits a repeat under one key
  // is out of reach for any realistic number of writes.
  if (RAND_bytes(nonce, static_cast<int>(kProtectedBlobNonceSize)) != 1) return fail(ProtectionError::kCryptoFailed);

  CipherContext cipher;
  int length = 0;
  if (cipher.ctx == nullptr ||
      EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      (!entropy.empty() &&
       EVP_EncryptUpdate(cipher.ctx, nullptr, &length, entropy.data(), static_cast<int>(entropy.size())) != 1) ||
      (!data.empty() &&
       (EVP_EncryptUpdate(cipher.ctx, ciphertext, &length, data.data(), static_cast<int>(data.size())) != 1 ||
        static_cast<std::size_t>(length) != data.size())) ||
      EVP_EncryptFinal_ex(cipher.ctx, tag, &length) != 1 || length != 0 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kProtectedBlobTagSize), tag) != 1) {
    return fail(ProtectionError::kCryptoFailed);
  }
  return blob;
}

std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect_data(
    const std::filesystem::path& master_key_file, std::span<const std::uint8_t> blob,
    std::span<const std::uint8_t> entropy) {
  if (!fits_int(blob.size()) || !fits_int(entropy.size())) return fail(ProtectionError::kCryptoFailed);
  MasterKey key;
  if (auto loaded = load_key(master_key_file, key, /*create=*/false); !loaded) return fail(loaded.error());
  if (blob.size() < kProtectedBlobOverhead || blob[0] != kProtectedBlobVersion) {
    return fail(ProtectionError::kBlobRejected);
  }

  const std::uint8_t* nonce = blob.data() + 1;
  const std::size_t size = blob.size() - kProtectedBlobOverhead;
  const std::uint8_t* ciphertext = nonce + kProtectedBlobNonceSize;
  std::array<std::uint8_t, kProtectedBlobTagSize> tag{};
  std::copy_n(ciphertext + size, tag.size(), tag.begin());

  CipherContext cipher;
  if (cipher.ctx == nullptr || EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    return fail(ProtectionError::kCryptoFailed);
  }
  std::vector<std::uint8_t> data(size);
  int length = 0;
  const bool opened =
      (entropy.empty() ||
       EVP_DecryptUpdate(cipher.ctx, nullptr, &length, entropy.data(), static_cast<int>(entropy.size())) == 1) &&
      (size == 0 || (EVP_DecryptUpdate(cipher.ctx, data.data(), &length, ciphertext, static_cast<int>(size)) == 1 &&
                     static_cast<std::size_t>(length) == size)) &&
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(cipher.ctx, data.data() + size, &length) == 1;
  if (!opened) {
    // Unauthenticated plaintext must not leave this function, not even in
    // freed memory.
    OPENSSL_cleanse(data.data(), data.size());
    return fail(ProtectionError::kBlobRejected);
  }
  return data;
}

}  // namespace platform
