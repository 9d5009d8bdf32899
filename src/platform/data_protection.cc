#include "platform/data_protection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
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

// Every key that may have sealed a blob: the key file's one, or each key
// the keyring holds under the item (normally one; a second appears only
// where two first uses could not see each other, and blobs sealed under
// either must still open). The first one seals.
using MasterKeys = std::vector<std::unique_ptr<MasterKey>>;

Status load_file_key(const std::filesystem::path& file, MasterKeys& keys, bool create) {
  keys.push_back(std::make_unique<MasterKey>());
  return load_key(file, *keys.back(), create);
}

// The record, beside the key file's name, that the key lives in the keyring.
std::filesystem::path keyring_record_of(const std::filesystem::path& master_key_file) {
  std::filesystem::path record = master_key_file;
  record += ".in-keyring";
  return record;
}

enum class KeyHome { kFile, kKeyring, kUndecided };

// Where the key folder says the key lives: in the key file when anything
// stands at its name (load_key() judges what), in the keyring when the
// record stands at its own, undecided when neither does.
std::expected<KeyHome, ProtectionError> key_home(const std::filesystem::path& file) {
  struct stat st {};
  const bool has_file = ::lstat(file.c_str(), &st) == 0;
  if (!has_file && errno != ENOENT) return fail(ProtectionError::kMasterKeyUnavailable);
  const std::filesystem::path record = keyring_record_of(file);
  if (::lstat(record.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(ProtectionError::kMasterKeyUnavailable);
    return has_file ? KeyHome::kFile : KeyHome::kUndecided;
  }
  // Both at once is nothing this module makes, and which of the two keys
  // sealed the blobs cannot be told.
  if (has_file || !S_ISREG(st.st_mode) || !private_to_us(st)) return fail(ProtectionError::kMasterKeyRejected);
  return KeyHome::kKeyring;
}

// The key folder's lock, held by a first use while it decides where the key
// lives and makes it, so that concurrent first uses (threads or processes)
// make one key between them. Released when dropped.
class KeyFolderLock {
 public:
  explicit KeyFolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    int locked = 0;
    do {
      locked = ::flock(fd_.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    held_ = locked == 0;
  }

  [[nodiscard]] bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

Status take_keyring_keys(const std::vector<SecretBytes>& secrets, MasterKeys& keys) {
  for (const SecretBytes& secret : secrets) {
    // Not a key of ours, and not to be replaced by one either.
    if (secret.bytes().size() != kMasterKeySize) return fail(ProtectionError::kMasterKeyRejected);
    keys.push_back(std::make_unique<MasterKey>());
    std::copy_n(secret.bytes().begin(), kMasterKeySize, keys.back()->data());
  }
  return {};
}

// Records that the key lives in the keyring. What counts is that the record
// exists; its text only tells a person where to look.
Status record_keyring_home(const std::filesystem::path& file, const KeyringItem& item) {
  auto created = create_new_file(keyring_record_of(file), kKeyFileMode);
  if (!created) return fail(ProtectionError::kMasterKeyUnavailable);
  const std::string note = "The master key is kept in the user's keyring, as the item \"" + item.label + "\".\n";
  auto written = write_synced_and_close(
      *created, std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()));
  if (!written || !sync_directory(key_folder_of(file))) return fail(ProtectionError::kMasterKeyUnavailable);
  return {};
}

// A first use that may go to the keyring: decides, under the key folder's
// lock, where the key lives, and makes it there unless another first use
// did meanwhile. The key goes into the keyring before the record is made,
// so a record never names a keyring without the key; an interrupted first
// use leaves a key there that the next one adopts.
Status make_master_key(const MasterKeyLocation& at, MasterKeys& keys) {
  KeyFolderLock lock(key_folder_of(at.file));
  if (!lock.held()) return fail(ProtectionError::kMasterKeyUnavailable);
  auto home = key_home(at.file);
  if (!home) return fail(home.error());
  if (*home == KeyHome::kFile) return load_file_key(at.file, keys, /*create=*/true);

  auto found = find_keyring_secrets(*at.keyring);
  if (!found) {
    // No keyring on this desktop when the key is first made: the key file.
    // A key already kept in the keyring never gives way to a file.
    if (*home == KeyHome::kUndecided && found.error() == KeyringError::kNoService) {
      return load_file_key(at.file, keys, /*create=*/true);
    }
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  if (!found->empty()) {
    if (auto taken = take_keyring_keys(*found, keys); !taken) return taken;
  } else {
    // None there yet, or it was deleted from a keyring that answers (as a
    // key file can be deleted): a new key, as for any first use.
    keys.push_back(std::make_unique<MasterKey>());
    if (RAND_bytes(keys.back()->data(), static_cast<int>(kMasterKeySize)) != 1) {
      return fail(ProtectionError::kCryptoFailed);
    }
    if (!add_keyring_secret(*at.keyring, std::span<const std::uint8_t>(keys.back()->data(), kMasterKeySize))) {
      return fail(ProtectionError::kMasterKeyUnavailable);
    }
  }
  if (*home == KeyHome::kUndecided) return record_keyring_home(at.file, *at.keyring);
  return {};
}

// The keys where the key folder says they live; with `create`, a first use
// makes the key (see make_master_key()).
Status load_master_keys(const MasterKeyLocation& at, MasterKeys& keys, bool create) {
  if (at.keyring == nullptr) return load_file_key(at.file, keys, create);
  if (auto checked = check_key_folder(key_folder_of(at.file), create); !checked) return checked;
  auto home = key_home(at.file);
  if (!home) return fail(home.error());
  if (*home == KeyHome::kFile) return load_file_key(at.file, keys, create);
  if (*home == KeyHome::kKeyring) {
    auto found = find_keyring_secrets(*at.keyring);
    // Out of reach or locked: fail, and make nothing in its place.
    if (!found) return fail(ProtectionError::kMasterKeyUnavailable);
    if (!found->empty()) return take_keyring_keys(*found, keys);
  }
  if (!create) return fail(ProtectionError::kMasterKeyUnavailable);
  return make_master_key(at, keys);
}

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// Opens `blob` with one key.
std::expected<std::vector<std::uint8_t>, ProtectionError> open_blob(const MasterKey& key,
                                                                   std::span<const std::uint8_t> blob,
                                                                   std::span<const std::uint8_t> entropy) {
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

}  // namespace

std::expected<std::vector<std::uint8_t>, ProtectionError> protect_data(const MasterKeyLocation& at,
                                                                      std::span<const std::uint8_t> data,
                                                                      std::span<const std::uint8_t> entropy) {
  if (!fits_int(data.size()) || !fits_int(entropy.size())) return fail(ProtectionError::kCryptoFailed);
  MasterKeys keys;
  if (auto loaded = load_master_keys(at, keys, /*create=*/true); !loaded) return fail(loaded.error());
  const MasterKey& key = *keys.front();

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

std::expected<std::vector<std::uint8_t>, ProtectionError> unprotect_data(const MasterKeyLocation& at,
                                                                        std::span<const std::uint8_t> blob,
                                                                        std::span<const std::uint8_t> entropy) {
  if (!fits_int(blob.size()) || !fits_int(entropy.size())) return fail(ProtectionError::kCryptoFailed);
  MasterKeys keys;
  if (auto loaded = load_master_keys(at, keys, /*create=*/false); !loaded) return fail(loaded.error());
  if (blob.size() < kProtectedBlobOverhead || blob[0] != kProtectedBlobVersion) {
    return fail(ProtectionError::kBlobRejected);
  }
  std::expected<std::vector<std::uint8_t>, ProtectionError> opened = fail(ProtectionError::kBlobRejected);
  for (const auto& key : keys) {
    opened = open_blob(*key, blob, entropy);
    if (opened || opened.error() != ProtectionError::kBlobRejected) break;
  }
  return opened;
}

std::expected<void, ProtectionError> check_master_key_reachable(const MasterKeyLocation& at) {
  if (at.keyring == nullptr) return {};
  auto home = key_home(at.file);
  if (!home || *home != KeyHome::kKeyring) return {};
  if (!find_keyring_secrets(*at.keyring)) return fail(ProtectionError::kMasterKeyUnavailable);
  return {};
}

}  // namespace platform
