// The SNMP utility stand-ins: OID order, copies and appends, and that the free
// functions release what the agent and its host hand each other (the sanitizer
// build checks for leaks).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hx/snmpagent/snmp.h"

namespace {

// Owns the arcs that view() points to: a view is valid only while this object lives and its vector
// is not reallocated.
struct Oid {
  std::vector<UINT> arcs;
  AsnObjectIdentifier view() { return {static_cast<UINT>(arcs.size()), arcs.data()}; }
};

// Only the sign of a comparison is tested, not its size.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(SnmpUtilOidCmp, LexicographicByUnsignedArcWithPrefixesLower) {
  struct Case {
    std::vector<UINT> a, b;
    int order;
  };
  const Case cases[] = {
      {{1, 3, 6}, {1, 3, 6}, 0},
      {{1, 3}, {1, 3, 6}, -1},  // a prefix is lower
      {{1, 3, 6}, {1, 3}, 1},
      {{1, 3, 7}, {1, 3, 6, 9}, 1},   // an arc decides before the length
      {{1, 2}, {1, 10}, -1},          // numbers, not text
      {{1, 0xFFFFFFFFu}, {1, 1}, 1},  // unsigned
      {{}, {0}, -1},
      {{}, {}, 0},
  };
  // Each pair is compared both ways, so swapping the arguments must flip the sign.
  for (const Case& c : cases) {
    Oid a{c.a}, b{c.b};
    const AsnObjectIdentifier va = a.view(), vb = b.view();
    EXPECT_EQ(Sign(SnmpUtilOidCmp(&va, &vb)), c.order);
    EXPECT_EQ(Sign(SnmpUtilOidCmp(&vb, &va)), -c.order);
  }
}

// The first three arcs agree and the fourth decides, 1 against 2. A count of 10 exceeds both
// lengths, yet the fourth arc still settles it.
TEST(SnmpUtilOidNCmp, ComparesOnlyTheFirstArcs) {
  Oid a{{1, 3, 6, 1, 4}}, b{{1, 3, 6, 2}};
  const AsnObjectIdentifier va = a.view(), vb = b.view();
  EXPECT_EQ(SnmpUtilOidNCmp(&va, &vb, 3), 0);
  EXPECT_LT(SnmpUtilOidNCmp(&va, &vb, 4), 0);
  EXPECT_LT(SnmpUtilOidNCmp(&va, &vb, 10), 0);
}

TEST(SnmpUtilOid, CopyAppendAndFree) {
  Oid source{{1, 3, 6, 1}};
  const AsnObjectIdentifier view = source.view();
  AsnObjectIdentifier copy{};
  ASSERT_EQ(SnmpUtilOidCpy(&copy, &view), SNMPAPI_NOERROR);
  ASSERT_NE(copy.ids, source.arcs.data());  // a deep copy
  // If the copy shared its storage, this 9 would turn up as its first arc in the check below.
  source.arcs[0] = 9;
  Oid tail{{4, 1, 28807}};
  const AsnObjectIdentifier tailView = tail.view();
  ASSERT_EQ(SnmpUtilOidAppend(&copy, &tailView), SNMPAPI_NOERROR);
  EXPECT_EQ(std::vector<UINT>(copy.ids, copy.ids + copy.idLength), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 28807}));
  // Appending must also work on an identifier that has no storage yet.
  AsnObjectIdentifier empty{};
  ASSERT_EQ(SnmpUtilOidAppend(&empty, &tailView), SNMPAPI_NOERROR);
  EXPECT_EQ(empty.idLength, 3u);
  SnmpUtilOidFree(&empty);
  SnmpUtilOidFree(&copy);
  EXPECT_EQ(copy.ids, nullptr);
  EXPECT_EQ(copy.idLength, 0u);
  SnmpUtilOidFree(&copy);  // twice is harmless
  EXPECT_EQ(SnmpUtilOidCpy(nullptr, &view), SNMPAPI_ERROR);
}

TEST(SnmpUtilMem, AllocatesZeroedMemory) {
  auto* bytes = static_cast<unsigned char*>(SnmpUtilMemAlloc(64));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0);
  SnmpUtilMemFree(bytes);
  // A request for zero bytes still yields a pointer that is not null and can be freed.
  void* none = SnmpUtilMemAlloc(0);
  EXPECT_NE(none, nullptr);
  SnmpUtilMemFree(none);
}

TEST(SnmpUtilVarBindListFree, ReleasesNamesAndOwnedValues) {
  // The array itself comes from SnmpUtilMemAlloc because SnmpUtilVarBindListFree releases it along
  // with its contents. It starts zeroed, so names and values are empty until filled.
  SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(3 * sizeof(SnmpVarBind))), 3};
  Oid name{{1, 3, 6}};
  const AsnObjectIdentifier view = name.view();
  for (UINT i = 0; i < 3; ++i) ASSERT_EQ(SnmpUtilOidCpy(&list.list[i].name, &view), SNMPAPI_NOERROR);
  list.list[0].value.asnType = ASN_OCTETSTRING;
  // TRUE marks the buffer as dynamic, which hands it to the list to free.
  list.list[0].value.asnValue.string = {static_cast<BYTE*>(SnmpUtilMemAlloc(5)), 5, TRUE};
  list.list[1].value.asnType = ASN_OBJECTIDENTIFIER;
  ASSERT_EQ(SnmpUtilOidCpy(&list.list[1].value.asnValue.object, &view), SNMPAPI_NOERROR);
  // Static storage did not come from the allocator, so freeing it would be an error; FALSE below
  // keeps the list from trying.
  static BYTE fixed[] = {'a'};
  list.list[2].value.asnType = ASN_OCTETSTRING;  // not dynamic: stays the owner's
  list.list[2].value.asnValue.string = {fixed, 1, FALSE};
  SnmpUtilVarBindListFree(&list);
  EXPECT_EQ(list.list, nullptr);
  EXPECT_EQ(list.len, 0u);
  EXPECT_EQ(fixed[0], 'a');
}

}  // namespace
