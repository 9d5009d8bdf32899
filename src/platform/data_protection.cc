#include "platform/data_protection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/uuid.h"
#include "platform/directory.h"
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

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// Opens `blob` with one key. The blob must be at least the overhead long.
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

bool is_blob_form(std::span<const std::uint8_t> blob) {
  return blob.size() >= kProtectedBlobOverhead && blob[0] == kProtectedBlobVersion && fits_int(blob.size());
}

// `key` opens `sealed`: it is the key that sealed it.
bool opens(const MasterKey& key, const SealedBlob& sealed) {
  if (!is_blob_form(sealed.blob) || !fits_int(sealed.entropy.size())) return false;
  auto opened = open_blob(key, sealed.blob, sealed.entropy);
  if (!opened) return false;
  OPENSSL_cleanse(opened->data(), opened->size());
  return true;
}

// The temporary files this module names in the key folder.
constexpr std::string_view kTempPrefix = ".master-key-";
constexpr std::string_view kTempSuffix = ".tmp";

std::filesystem::path new_temp_file(const std::filesystem::path& folder) {
  return folder / (std::string(kTempPrefix) + base::uuid_v4() + std::string(kTempSuffix));
}

bool is_temp_file_name(std::string_view name) {
  return name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix) &&
         base::is_uuid_v4(name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size()));
}

// The key folder's lock, held by whoever makes a key or writes the record,
// so that concurrent first uses (threads or processes) make one key between
// them, and by the sweep of temporary files, so that it never takes one
// that is being written. Released when dropped.
class KeyFolderLock {
 public:
  enum class Wait { kYes, kNo };

  KeyFolderLock(const std::filesystem::path& folder, Wait wait)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    const int operation = wait == Wait::kYes ? LOCK_EX : LOCK_EX | LOCK_NB;
    int locked = 0;
    do {
      locked = ::flock(fd_.get(), operation);
    } while (locked != 0 && errno == EINTR);
    held_ = locked == 0;
  }

  [[nodiscard]] bool held() const { return held_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

// Deletes the temporary files of this module's making that a failed
// clean-up left in the key folder: regular files named exactly as
// new_temp_file() names them, never a link or anything else. Skipped while
// another use holds the lock; failures leave the rest for the next use.
void sweep_temp_files(const std::filesystem::path& folder) {
  KeyFolderLock lock(folder, KeyFolderLock::Wait::kNo);
  if (!lock.held()) return;
  auto reader = DirectoryReader::open(folder);
  if (!reader) return;
  for (;;) {
    auto entry = reader->next();
    if (!entry || !*entry) return;
    // The listing already tells the entry's type, links not followed.
    if ((*entry)->type == FileType::kRegular && is_temp_file_name((*entry)->name)) {
      (void)reader->remove_entry((*entry)->name);
    }
  }
}

// Makes a new key and publishes it under `file` unless one appeared there
// meanwhile, in which case that one is loaded instead. The key is written
// whole to a private temporary file first and then hard-linked to its
// name: link() never replaces, so the name only ever holds a complete key
// and a concurrent creator's key is never overwritten. The caller holds
// the key folder's lock, so that the sweep leaves the temporary file be.
Status create_key(const std::filesystem::path& folder, const std::filesystem::path& file, MasterKey& key) {
  if (RAND_bytes(key.data(), static_cast<int>(kMasterKeySize)) != 1) return fail(ProtectionError::kCryptoFailed);
  const std::filesystem::path temp = new_temp_file(folder);
  auto created = create_new_file(temp, kKeyFileMode);
  if (!created) return fail(ProtectionError::kMasterKeyUnavailable);
  UniqueFd fd = std::move(*created);
  auto written = write_synced_and_close(fd, std::span<const std::uint8_t>(key.data(), kMasterKeySize));
  const int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
  const int link_errno = errno;
  (void)fd.close();
  // Left behind when this fails; swept at a later use.
  (void)remove_file(temp);
  if (!written) return fail(ProtectionError::kMasterKeyUnavailable);
  if (linked != 0) {
    // A key made meanwhile by a use that did not take the lock: that one.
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

// The record, beside the key file's name, that the key lives in the keyring.
std::filesystem::path keyring_record_of(const std::filesystem::path& master_key_file) {
  std::filesystem::path record = master_key_file;
  record += ".in-keyring";
  return record;
}

enum class KeyHome { kFile, kKeyring, kUndecided };

// Where the key folder says the key lives: in the key file when anything
// stands at its name (read_key() judges what), in the keyring when the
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

// The key's home for a location: a location without a keyring has only the
// key file.
std::expected<KeyHome, ProtectionError> key_home_of(const MasterKeyLocation& at) {
  if (at.keyring == nullptr) return KeyHome::kFile;
  return key_home(at.file);
}

constexpr char kKeyIdAttribute[] = "key-id";
constexpr std::string_view kKeyIdLine = "key-id: ";
// A record is one short note; anything longer is not one of ours.
constexpr std::size_t kRecordLimit = 4096;

// The key id the record names; empty for a record without one (as an
// earlier version wrote it). A record this module would not have written
// is refused.
std::expected<std::string, ProtectionError> read_keyring_record(const std::filesystem::path& record) {
  auto opened = open_regular_file(record, O_RDONLY | O_NOFOLLOW);
  if (!opened) return fail(ProtectionError::kMasterKeyUnavailable);
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return fail(ProtectionError::kMasterKeyUnavailable);
  if (!private_to_us(st)) return fail(ProtectionError::kMasterKeyRejected);
  std::string text(kRecordLimit + 1, '\0');
  auto count = read_fully(opened->get(), std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!count) return fail(ProtectionError::kMasterKeyUnavailable);
  if (*count > kRecordLimit) return fail(ProtectionError::kMasterKeyRejected);
  text.resize(*count);
  std::optional<std::string> key_id;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.starts_with(kKeyIdLine)) {
      const std::string_view id = line.substr(kKeyIdLine.size());
      if (key_id || !base::is_uuid_v4(id)) return fail(ProtectionError::kMasterKeyRejected);
      key_id = std::string(id);
    }
    start = end + 1;
  }
  return key_id.value_or(std::string());
}

// Records, replacing any earlier record, that the key lives in the keyring
// as the item with `key_id`.
Status write_keyring_record(const std::filesystem::path& file, const KeyringItem& item, const std::string& key_id) {
  const std::string note = "The master key is kept in the user's keyring, as the item \"" + item.label + "\".\n" +
                           std::string(kKeyIdLine) + key_id + "\n";
  const std::filesystem::path folder = key_folder_of(file);
  if (!replace_file_durably(new_temp_file(folder), keyring_record_of(file),
                            std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()), kKeyFileMode,
                            /*write_through=*/true)) {
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  return {};
}

// The caller's item narrowed to the one with `key_id`.
KeyringItem item_with_key_id(const KeyringItem& item, const std::string& key_id) {
  KeyringItem narrowed = item;
  narrowed.attributes.emplace_back(kKeyIdAttribute, key_id);
  return narrowed;
}

void copy_key(const SecretBytes& secret, MasterKey& key) {
  std::copy_n(secret.bytes().begin(), kMasterKeySize, key.data());
}

bool same_key(const SecretBytes& secret, const MasterKey& key) {
  return CRYPTO_memcmp(secret.bytes().data(), key.data(), kMasterKeySize) == 0;
}

bool is_key(const SecretBytes& secret) { return secret.bytes().size() == kMasterKeySize; }

// The key among the secrets of the item with the record's id: anything
// that is not a key is ignored; two different keys under one id cannot be
// told apart. False when there is none.
std::expected<bool, ProtectionError> take_named_key(const std::vector<SecretBytes>& secrets, MasterKey& key) {
  bool found = false;
  for (const SecretBytes& secret : secrets) {
    if (!is_key(secret)) continue;
    if (found && !same_key(secret, key)) return fail(ProtectionError::kMasterKeyRejected);
    if (!found) copy_key(secret, key);
    found = true;
  }
  return found;
}

// The key that opens something of `sealed`, among the keyring's keys of
// the schema: it provably sealed it. False when none does; two different
// keys that both do cannot be told apart.
std::expected<bool, ProtectionError> take_proven_key(const std::vector<SecretBytes>& secrets,
                                                     std::span<const SealedBlob> sealed, MasterKey& key) {
  bool found = false;
  for (const SecretBytes& secret : secrets) {
    if (!is_key(secret)) continue;
    if (found && same_key(secret, key)) continue;
    MasterKey candidate;
    copy_key(secret, candidate);
    if (std::none_of(sealed.begin(), sealed.end(), [&](const SealedBlob& s) { return opens(candidate, s); })) continue;
    if (found) return fail(ProtectionError::kMasterKeyRejected);
    copy_key(secret, key);
    found = true;
  }
  return found;
}

// What the caller reports sealed, plus `opening`, the blob being opened.
std::expected<SealedData, ProtectionError> sealed_data(const MasterKeyLocation& at, const SealedBlob* opening) {
  SealedData data;
  if (at.sealed) {
    auto reported = at.sealed();
    if (!reported) return fail(reported.error());
    data = std::move(*reported);
  }
  if (opening != nullptr) {
    data.any = true;
    data.samples.push_back(*opening);
  }
  return data;
}

// The key among `secrets` that opens something of `samples`; where none
// does, the call fails: nothing may be opened or sealed under a key that
// did not seal what is there.
Status prove_key(const std::vector<SecretBytes>& secrets, std::span<const SealedBlob> samples, MasterKey& key) {
  auto proven = take_proven_key(secrets, samples, key);
  if (!proven) return fail(proven.error());
  if (!*proven) return fail(ProtectionError::kMasterKeyUnavailable);
  return {};
}

// The key the key folder names, read without the lock: the key file's,
// or the key of the keyring item whose id the record names. False when
// there is none there (or the record names no id). `opening`: the blob
// being opened, if any.
//
// Any program of the user can replace that item's secret, or add another
// item under its id. So while anything sealed can be tried, the item's key
// must open some of it first, as a key taken up again must (of several,
// the one that does is the key). The blob being opened is tried first: a
// key that opens it sealed it, and usually nothing more is read. Where
// nothing can be tried (nothing is sealed, or the caller cannot name the
// entropy of what is), the item's key stands as named.
std::expected<bool, ProtectionError> load_named_key(const MasterKeyLocation& at, KeyHome home, MasterKey& key,
                                                    const SealedBlob* opening) {
  if (home == KeyHome::kUndecided) return false;
  if (home == KeyHome::kFile) {
    auto loaded = read_key(at.file, key);
    if (!loaded) return fail(loaded.error());
    return *loaded == KeyFile::kLoaded;
  }
  auto key_id = read_keyring_record(keyring_record_of(at.file));
  if (!key_id) return fail(key_id.error());
  if (key_id->empty()) return false;
  auto found = find_keyring_secrets(item_with_key_id(*at.keyring, *key_id));
  // Out of reach or locked: fail, and make nothing in its place.
  if (!found) return fail(ProtectionError::kMasterKeyUnavailable);
  // Gone: only a proven key is taken up in its place (settle_master_key()).
  if (std::none_of(found->begin(), found->end(), is_key)) return false;
  if (opening != nullptr) {
    auto proven = take_proven_key(*found, std::span(opening, 1), key);
    if (!proven) return fail(proven.error());
    if (*proven) return true;
    // Either the blob is not ours to open, or the key is not: the rest tells.
  }
  auto sealed = sealed_data(at, nullptr);
  if (!sealed) return fail(sealed.error());
  if (sealed->samples.empty()) return take_named_key(*found, key);
  if (auto proven = prove_key(*found, sealed->samples, key); !proven) return fail(proven.error());
  return true;
}

// A new key may be made only where nothing sealed would be lost with it.
Status check_nothing_sealed(const MasterKeyLocation& at) {
  auto sealed = sealed_data(at, nullptr);
  if (!sealed) return fail(sealed.error());
  if (sealed->any) return fail(ProtectionError::kMasterKeyUnavailable);
  return {};
}

// Stores `key` in the keyring as a new item under a new id, then records
// that id. The item comes first, so a record never names an item that was
// not stored; an interrupted use leaves an item nobody names, which is
// ignored.
Status keep_in_keyring(const MasterKeyLocation& at, const MasterKey& key) {
  const std::string key_id = base::uuid_v4();
  if (!add_keyring_secret(item_with_key_id(*at.keyring, key_id),
                          std::span<const std::uint8_t>(key.data(), kMasterKeySize))) {
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  return write_keyring_record(at.file, *at.keyring, key_id);
}

// Settles the key under the key folder's lock, where the key folder names
// none that is there: makes the first key (in the keyring when one answers
// and the location allows it, else in the key file), or takes a keyring key
// up again by proof. `create` false (opening) never makes a key.
Status settle_master_key(const MasterKeyLocation& at, MasterKey& key, bool create, const SealedBlob* opening) {
  const std::filesystem::path folder = key_folder_of(at.file);
  KeyFolderLock lock(folder, KeyFolderLock::Wait::kYes);
  if (!lock.held()) return fail(ProtectionError::kMasterKeyUnavailable);
  // Another use may have settled it while this one waited for the lock.
  auto home = key_home_of(at);
  if (!home) return fail(home.error());
  auto named = load_named_key(at, *home, key, opening);
  if (!named) return fail(named.error());
  if (*named) return {};

  const auto make_key_file = [&]() -> Status {
    if (!create) return fail(ProtectionError::kMasterKeyUnavailable);
    if (auto checked = check_nothing_sealed(at); !checked) return checked;
    return create_key(folder, at.file, key);
  };
  if (*home == KeyHome::kFile) return make_key_file();

  // Every key of the schema the keyring holds.
  auto found = find_keyring_secrets(*at.keyring);
  if (!found) {
    // No keyring on this desktop when the key is first made: the key file.
    // A key already kept in the keyring never gives way to a file.
    if (*home == KeyHome::kUndecided && found.error() == KeyringError::kNoService) return make_key_file();
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  auto sealed = sealed_data(at, opening);
  if (!sealed) return fail(sealed.error());
  if (sealed->any) {
    if (auto proven = prove_key(*found, sealed->samples, key); !proven) return proven;
  } else {
    // Nothing sealed, so nothing is lost with a new key: the first one, or
    // one in place of a key deleted from a keyring that answers (as a key
    // file can be deleted).
    if (!create) return fail(ProtectionError::kMasterKeyUnavailable);
    if (RAND_bytes(key.data(), static_cast<int>(kMasterKeySize)) != 1) return fail(ProtectionError::kCryptoFailed);
  }
  return keep_in_keyring(at, key);
}

// The key where the key folder says it lives; otherwise settled under the
// lock (see settle_master_key()). `opening`: the blob being opened, if any.
Status load_master_key(const MasterKeyLocation& at, MasterKey& key, bool create, const SealedBlob* opening) {
  const std::filesystem::path folder = key_folder_of(at.file);
  if (auto checked = check_key_folder(folder, create); !checked) return checked;
  sweep_temp_files(folder);
  auto home = key_home_of(at);
  if (!home) return fail(home.error());
  auto named = load_named_key(at, *home, key, opening);
  if (!named) return fail(named.error());
  if (*named) return {};
  // Only the keyring can hold a key to take up again.
  if (!create && *home == KeyHome::kFile) return fail(ProtectionError::kMasterKeyUnavailable);
  return settle_master_key(at, key, create, opening);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ProtectionError> protect_data(const MasterKeyLocation& at,
                                                                      std::span<const std::uint8_t> data,
                                                                      std::span<const std::uint8_t> entropy) {
  if (!fits_int(data.size()) || !fits_int(entropy.size())) return fail(ProtectionError::kCryptoFailed);
  MasterKey key;
  if (auto loaded = load_master_key(at, key, /*create=*/true, nullptr); !loaded) return fail(loaded.error());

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
  const SealedBlob opening{{blob.begin(), blob.end()}, {entropy.begin(), entropy.end()}};
  MasterKey key;
  if (auto loaded = load_master_key(at, key, /*create=*/false, &opening); !loaded) return fail(loaded.error());
  if (!is_blob_form(blob)) return fail(ProtectionError::kBlobRejected);
  return open_blob(key, blob, entropy);
}

std::expected<void, ProtectionError> check_master_key_reachable(const MasterKeyLocation& at) {
  if (at.keyring == nullptr) return {};
  auto home = key_home(at.file);
  if (!home || *home != KeyHome::kKeyring) return {};
  // Asked for the item the record names where it names one, so that
  // another program's locked item does not stand in the way.
  auto key_id = read_keyring_record(keyring_record_of(at.file));
  const bool named = key_id && !key_id->empty();
  if (!find_keyring_secrets(named ? item_with_key_id(*at.keyring, *key_id) : *at.keyring)) {
    return fail(ProtectionError::kMasterKeyUnavailable);
  }
  return {};
}

}  // namespace platform
