/*
 * Signs data with generated test keys and checks that verification accepts exactly the signed
 * bytes, key and trusted comment. The fixture creates two keys once for the suite, so that one can
 * stand for a foreign signer. Parsing failures need no generated keys and are covered by a
 * separate test with fixed signature lines.
 */
#include "desktop/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"
#include "tests/support/update_release.hpp"

namespace bv::minisign {
namespace {

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = new test::MinisignKey();
    other = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }
  // Runs before each test, so a key that could not be made fails with its own error text instead
  // of a confusing verification result.
  void SetUp() override {
    ASSERT_EQ(key->error(), "");
    ASSERT_EQ(other->error(), "");
  }
  // Goes through the base64 form. A parse failure is recorded, and the empty key returned then
  // lets the test carry on without reading a missing value.
  static PublicKey public_key(const test::MinisignKey& k) {
    auto parsed = decode_public_key(k.public_key_base64());
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(PublicKey{});
  }

  static inline test::MinisignKey* key = nullptr;
  static inline test::MinisignKey* other = nullptr;
};

TEST_F(Minisign, BothFormsOfTheToolVerifyAndOnlyForTheirOwnBytesAndKey) {
  // Larger than the 65536-byte buffer of verify_file, so the file check needs more than one read
  // and has to join the pieces correctly.
  const std::string package = "#!/bin/sh\necho new\n" + std::string(100000, 'x');
  std::string altered = package;
  // Flips a single bit and leaves the length alone; the shortened package further down covers a
  // changed length.
  altered[5000] ^= 0x01;
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    // Both forms must behave alike from here on; only the prehashed flag tells them apart.
    const std::string text = key->sign(package, legacy, "brimvale 0.2.0");
    auto signature = decode_signature(test::base64_encode(text));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, !legacy);
    EXPECT_EQ(signature->trusted_comment, "brimvale 0.2.0");
    EXPECT_EQ(decode_signature(text).has_value(), true) << "the file's text is read as well";

    EXPECT_TRUE(verify(public_key(*key), *signature, package));
    EXPECT_EQ(verify(public_key(*key), *signature, altered).error(), "the signature does not match the file");
    EXPECT_EQ(verify(public_key(*key), *signature, package.substr(0, package.size() - 1)).error(),
              "the signature does not match the file");
    // The content is intact here, so only the key differs. The message names the signature's key
    // id first and the expected one second.
    const auto foreign = verify(public_key(*other), *signature, package);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "it was made with another key (key id " + key_id_text(signature->key_id) +
                                   ", expected " + key_id_text(public_key(*other).key_id) + ")");

    test::TempDir dir;
    test::write_file(dir.path() / "package", package);
    EXPECT_TRUE(verify_file(public_key(*key), *signature, dir.path() / "package"));
    // Same path, new content: verify_file has to read the file again on this call.
    test::write_file(dir.path() / "package", altered);
    EXPECT_FALSE(verify_file(public_key(*key), *signature, dir.path() / "package"));
  }
}

TEST_F(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  const std::string package = "release bytes";
  const std::string text = key->sign(package, false, "brimvale 0.2.0");
  const size_t at = text.find("brimvale 0.2.0");
  ASSERT_NE(at, std::string::npos);
  std::string edited = text;
  // Replaces 14 characters with 14 others and leaves both signature lines as they were. The
  // signature over the package still holds, so verification gets as far as the comment check and
  // fails there.
  edited.replace(at, 14, "brimvale 9.9.9");
  auto signature = decode_signature(edited);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(verify(public_key(*key), *signature, package).error(), "the trusted comment does not match its signature");
}

TEST_F(Minisign, PublicKeyFormsAndKeyIdAsTheToolPrintsIt) {
  // "untrusted comment: minisign public key 5C3470202C804407\nRWQ...\n"
  const std::string text = key->public_key_text();
  const size_t line_end = text.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::string comment = text.substr(0, line_end);
  // Takes the text between the first and the second line end, which is the bare key line.
  const std::string key_line = text.substr(line_end + 1, text.find('\n', line_end + 1) - line_end - 1);

  const PublicKey from_config = public_key(*key);
  EXPECT_EQ("untrusted comment: minisign public key " + key_id_text(from_config.key_id), comment);
  // A little-endian number, printed without leading zeros as the tool does.
  EXPECT_EQ(key_id_text({0x80, 0x4A, 0x53, 0xD1, 0xEA, 0x9D, 0xD9, 0x06}), "6D99DEAD1534A80");
  EXPECT_EQ(key_id_text({0x02, 0xEC, 0xB6, 0x05, 0xE8, 0x0C, 0xC7, 0xE3}), "E3C70CE805B6EC02");
  EXPECT_EQ(key_id_text({}), "0");
  // The whole file text and the lone key line must give the same key as the base64 form read
  // above.
  for (const std::string& form : {text, key_line}) {
    auto parsed = decode_public_key(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->key_id, from_config.key_id);
    EXPECT_EQ(parsed->key, from_config.key);
  }
}

TEST(MinisignParse, MalformedInputsAreRefusedWithTheirReason) {
  const std::string sig_line = "RUQHRIAsIHA0XDesYffMR2tj5S3EAcf1thfPPBI4IHxCpAPcWPmrR5CCKy0B7xoXNMyN9A+lvR5VNVSXyplH1lAeGdjfs4/jJQc=";
  const std::string global = "nYF/k4spuGAMf1N1hLnTi+NtmYKU8IGmjH85bmav1kP1tcvSTIM3Vxv0wUWdI6cCb9OvbD/hdc6v0gs/1Rs0Dw==";
  const std::string good = "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global + "\n";
  // The unmodified text must parse, so that each refusal below can be put down to the one thing
  // its case changes.
  ASSERT_TRUE(parse_signature(good));
  ASSERT_TRUE(parse_signature("untrusted comment: x\r\n" + sig_line + "\r\ntrusted comment: t\r\n" + global + "\r\n"))
      << "CRLF line ends";

  // One character is swapped and the length stays the same, so the size check passes and the
  // algorithm check has to refuse it.
  std::string other_algorithm = sig_line;
  other_algorithm[1] = 'X';  // "RX..." decodes to another algorithm name
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Dropping four leading base64 characters removes three whole bytes: 71 instead of 74 for the
  // signature line, 61 instead of 64 for the global one. The rest is still well-formed base64, so
  // these cases reach the size checks.
  const Case cases[] = {
      {"empty", "", "not a minisign signature"},
      {"not base64 at all", "%%%", "not a minisign signature"},
      {"three lines", "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n", "not a minisign signature"},
      {"no trusted comment prefix", "untrusted comment: x\n" + sig_line + "\ncomment: t\n" + global,
       "not a minisign signature"},
      {"short signature line", "untrusted comment: x\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global,
       "not a minisign signature"},
      {"short global signature", "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global.substr(4),
       "not a minisign signature"},
      {"unknown algorithm", "untrusted comment: x\n" + other_algorithm + "\ntrusted comment: t\n" + global,
       "unsupported signature algorithm"},
  };
  for (const Case& c : cases) {
    // Texts that begin with the untrusted comment go straight to the parser; "" and "%%%" take the
    // base64 route first and must end in the same message.
    auto parsed = decode_signature(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }

  // Whether decoding, the size or the key line is at fault, the caller sees one and the same
  // message.
  for (const char* key : {"", "RWQ", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "untrusted comment: x\nnot base64\n"}) {
    auto parsed = decode_public_key(key);
    ASSERT_FALSE(parsed) << key;
    EXPECT_EQ(parsed.error(), "not a minisign public key") << key;
  }
  // A signature line is no public key.
  EXPECT_FALSE(decode_public_key("untrusted comment: x\n" + sig_line + "\n"));
}

}  // namespace
}  // namespace bv::minisign
