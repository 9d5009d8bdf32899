/*
 * Computes SHA-256 digests with OpenSSL's EVP digest calls, either incrementally through a Sha256
 * object or in one shot through sha256(). A Sha256 owns its EVP context behind Impl; the
 * constructor initializes it, update feeds bytes, copy forks the state, and finish ends it. Any
 * OpenSSL failure aborts the process instead of returning an error. The hex helpers pass the 32
 * raw bytes to to_hex for lowercase text.
 */
#include "base/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

namespace base {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // EVP_MD_CTX_free does nothing for a null context, so an Impl whose allocation failed still
  // destroys cleanly.
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // Failures here mean OpenSSL could not allocate: treat like any allocation failure.
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span skips OpenSSL entirely, so its possibly null data pointer is never passed on.
  if (!bytes.empty() && EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256 Sha256::copy() const {
  Sha256 twin;
  // twin's constructor already set up a fresh context; this call overwrites it with this object's
  // state.
  if (EVP_MD_CTX_copy_ex(twin.impl_->ctx, impl_->ctx) != 1) std::abort();
  return twin;
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check makes sure all 32 bytes of the digest were written.
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size()) std::abort();
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
  return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace base
