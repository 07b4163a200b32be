#include "asn1.h"

#include <gtest/gtest.h>

TEST(AsnDecode, EmptyMessage) {
  ASN_BUF a;
  uint8_t none[1] = {0};
  EXPECT_EQ(AsnDecode(none, 0, 10, nullptr, &a), 0);
}
