/*
 * Parses minisign keys and signatures and verifies bytes or files against them with libsodium. The
 * decode functions accept either the file's text or a base64 wrapping of it and end in the
 * matching parse function, which checks sizes before it copies fixed-length fields. Both verify
 * functions feed a Message, which yields either the content or its digest, and leave the decision
 * to check. The entry points that use libsodium call ensure_sodium first.
 */
#include "desktop/updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Algorithm name, key id and payload in that order: 42 bytes for a key, 74 for a signature. The
// substr offsets 2 and 10 in the parsers follow from this layout.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

void ensure_sodium() {
  // Safe to call more than once and from any thread; it fails only without a source of
  // randomness, which verifying does not need.
  if (sodium_init() < 0) return;
}

// The text's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty last line: "a\nb\n" gives "a" and "b". Empty lines in the
  // middle are kept, which matters where the parser counts lines.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> base64_decode(std::string_view text, const char* ignore) {
  // Four characters carry three bytes; the extra three leave room for an incomplete group and keep
  // the buffer from being empty. A 56-character key line gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium can report success after stopping early, so the
  // end must also be compared with the end of the text. Characters in `ignore` are skipped;
  // nullptr allows none.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("not base64"));
  }
  out.resize(length);
  return out;
}

// Copies exactly N bytes without checking, so `from` must hold at least that many; the callers
// compare the decoded size first.
template <size_t N>
void copy_into(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

bool looks_like_file(std::string_view text) { return trim(text).starts_with(kUntrusted); }

// The signed message: the file itself (legacy) or its BLAKE2b-512 digest, gathered piece by piece.
class Message {
 public:
  explicit Message(bool prehashed) : prehashed_(prehashed) {
    if (prehashed_) crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  void add(std::string_view piece) {
    if (prehashed_) {
      crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    } else {
      whole_.append(piece);
    }
  }
  // Call once, after the last add. The view points into whole_, so it is valid only while this
  // object lives and is not fed again. In the legacy form whole_ holds the entire content in
  // memory, otherwise just the 64-byte digest.
  std::string_view finish() {
    if (prehashed_) {
      whole_.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(whole_.data()), whole_.size());
    }
    return whole_;
  }

 private:
  bool prehashed_;
  crypto_generichash_state state_{};
  std::string whole_;
};

std::expected<void, std::string> check(const PublicKey& key, const Signature& signature, std::string_view message) {
  // Compared first so that a wrong key is reported as such instead of as a damaged file. Matching
  // ids prove nothing yet; the two signature checks below decide.
  if (signature.key_id != key.key_id) {
    return std::unexpected(fmt("it was made with another key (key id {}, expected {})", key_id_text(signature.key_id),
                               key_id_text(key.key_id)));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The global signature covers the 64 raw signature bytes followed directly by the comment text,
  // with no separator or line end.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  ensure_sodium();
  std::string_view key_line;
  // The first line that is not an untrusted comment is taken as the key and later lines are
  // ignored. Without such a line key_line stays empty, decodes to zero bytes and fails the size
  // check.
  for (std::string_view line : lines_of(trim(text))) {
    if (line.starts_with(kUntrusted)) continue;
    key_line = trim(line);
    break;
  }
  auto bytes = base64_decode(key_line, nullptr);
  if (!bytes || bytes->size() != kKeyBytes) return std::unexpected(std::string("not a minisign public key"));
  if (bytes->substr(0, 2) != "Ed") return std::unexpected(std::string("unsupported public key algorithm"));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view encoded) {
  ensure_sodium();
  // Plain file text has to be recognised before decoding, since its comment line is not base64.
  if (looks_like_file(encoded)) return parse_public_key(encoded);
  auto text = base64_decode(trim(encoded), " \t\r\n");
  if (!text) return std::unexpected(std::string("not a minisign public key"));
  // Only the key line, as `minisign -P` takes it.
  if (text->size() == kKeyBytes && text->starts_with("Ed")) return parse_public_key(trim(encoded));
  return parse_public_key(*text);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  ensure_sodium();
  const auto lines = lines_of(trim(text));
  const auto malformed = [] { return std::unexpected(std::string("not a minisign signature")); };
  // Exactly four lines are required; the outer trim keeps a trailing line end from counting.
  // kTrusted ends in a space, so the stored comment starts right after it.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return malformed();
  auto bytes = base64_decode(trim(lines[1]), nullptr);
  auto global = base64_decode(trim(lines[3]), nullptr);
  if (!bytes || bytes->size() != kSignatureBytes || !global || global->size() != 64) return malformed();
  Signature signature;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("unsupported signature algorithm"));
  }
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

std::expected<Signature, std::string> decode_signature(std::string_view encoded) {
  ensure_sodium();
  if (looks_like_file(encoded)) return parse_signature(encoded);
  auto text = base64_decode(trim(encoded), " \t\r\n");
  if (!text) return std::unexpected(std::string("not a minisign signature"));
  return parse_signature(*text);
}

std::string key_id_text(const KeyId& id) {
  // minisign reads the eight bytes as a little-endian number and prints it in hexadecimal,
  // without leading zeros.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Starts at the last byte, the most significant one: an id ending in 0xD9 0x06 begins "06D9" and
  // is printed from "6D9" on.
  for (size_t i = id.size(); i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0xF]);
  }
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
  ensure_sodium();
  Message message(signature.prehashed);
  message.add(bytes);
  return check(key, signature, message.finish());
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                             const std::filesystem::path& file) {
  ensure_sodium();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt("cannot read {}: {}", file.string(), os_error_text(errno)));
  Message message(signature.prehashed);
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is repeated and is not an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt("cannot read {}: {}", file.string(), os_error_text(err)));
    }
    if (n == 0) break;
    // Only the first n bytes belong to this read; the rest of the buffer may be left over from an
    // earlier one.
    message.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return check(key, signature, message.finish());
}

}  // namespace bv::minisign
