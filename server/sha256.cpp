// SHA-256 from libsodium, as hex.
#include "sha256.h"

#include <sodium.h>

std::string sha256_hex(const void *data, size_t n) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Idempotent; the library wants it before any other call.
  if (sodium_init() < 0) return std::string();
  crypto_hash_sha256(digest, static_cast<const unsigned char *>(data), n);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, 2 * crypto_hash_sha256_BYTES);
}
