#pragma once
// Checking minisign signatures: the public-key and signature files that the `minisign` tool
// writes, verified with libsodium. A key is Ed25519; a signature signs either the file itself
// (the legacy "Ed" form, `minisign -S -l`) or its BLAKE2b-512 digest (the pre-hashed "ED" form,
// the tool's default). Every signature also carries a trusted comment with a global signature
// over the file's signature and that comment, which must verify as well.
//
// Files, line by line:
//   public key:  "untrusted comment: ..."  base64("Ed" + key id (8) + key (32))
//   signature:   "untrusted comment: ..."  base64(algorithm (2) + key id (8) + signature (64))
//                "trusted comment: TEXT"   base64(signature over (signature (64) + TEXT))

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file, or only its key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The base64 encoding of a public-key file (how the configuration keeps the key), or the file's
// text itself.
std::expected<PublicKey, std::string> decode_public_key(std::string_view encoded);

// The text of a signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// The base64 encoding of a signature file (how update manifests carry it), or the text itself.
std::expected<Signature, std::string> decode_signature(std::string_view encoded);

// The key id as minisign prints it: upper-case hexadecimal without leading zeros ("E3C70CE805B6EC02").
std::string key_id_text(const KeyId& id);

// Whether `signature` signs these bytes with `key`. The error says why not: "it was made with
// another key (key id ..., expected ...)", "the signature does not match the file", "the trusted
// comment does not match its signature".
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view bytes);
// The same for a file's contents, read from disk.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file);

}  // namespace bv::minisign
