/*
 * Checks the message of each listed error and that two errors are equal only when both the
 * alternative and its payload agree. Each value is first wrapped in a CodeSignatureError, the type
 * that holds the alternatives.
 */
#include "trust/code_signature_error.h"

#include <gtest/gtest.h>

namespace quendle {
namespace {

using E = CodeSignatureError;

TEST(CodeSignatureErrorTest, Descriptions) {
  // A missing team reads as none, while an empty one leaves two spaces in a row, so the two can be
  // told apart. The uid 4294967294 needs all 32 bits and would print as -2 if it passed through a
  // signed int.
  const std::pair<E::Case, std::string> cases[] = {
      {E::osStatus{"SecCodeCheckValidity", -67050},
       "SecCodeCheckValidity failed with OSStatus -67050"},
      {E::osStatus{"SecStaticCodeCreateWithPath", 7},
       "SecStaticCodeCreateWithPath failed with OSStatus 7"},
      {E::unexpectedIdentity{{"X", "Y"}, "Z"},
       "code identifier Z does not match X|Y"},
      {E::unexpectedTeam{"T", std::nullopt},
       "team identifier none does not match T"},
      {E::unexpectedTeam{"T", ""}, "team identifier  does not match T"},
      {E::unexpectedTeam{"T", "U"}, "team identifier U does not match T"},
      {E::unexpectedUID{501, 4294967294u},
       "peer uid 4294967294 does not match 501"},
      {E::invalidRequirement{}, "code requirement could not be compiled"},
      {E::identityMissing{}, "code signature has no identifier"},
      {E::hardenedRuntimeMissing{},
       "hardened runtime is required for this helper"},
      {E::emptyAuditToken{}, "XPC peer has no audit token"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(E(error).description(), text);
  }
}

TEST(CodeSignatureErrorTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(E(E::osStatus{"a", 1}), E(E::osStatus{"a", 1}));
  EXPECT_NE(E(E::osStatus{"a", 1}), E(E::osStatus{"a", 2}));
  EXPECT_NE(E(E::identityMissing{}), E(E::emptyAuditToken{}));
}

}  // namespace
}  // namespace quendle
