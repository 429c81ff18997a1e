// The object root, the runtime-class record and the address checks.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <mcl/exception.h>
#include <mcl/object.h>

namespace {

// Counts destructions so that the root's destructor can be seen to run.
struct Counted : CTOV_CObject {
  static int destroyed;
  ~Counted() override { ++destroyed; }
};
int Counted::destroyed = 0;

TEST(Object, LibraryObjectsHaveNoRuntimeClass) {
  CTOV_CObject o;
  CTOV_CException e;
  CTOV_CArchiveException ae(3, nullptr);
  EXPECT_EQ(o.GetRuntimeClass(), nullptr);
  EXPECT_EQ(e.GetRuntimeClass(), nullptr);
  EXPECT_EQ(ae.GetRuntimeClass(), nullptr);
  EXPECT_EQ(o.m_pOwnedBlock, nullptr);
}

TEST(Object, SerializePrintsItsLineOncePerCall) {
  CTOV_CObject o;
  testing::internal::CaptureStdout();
  // The root never touches the archive, so any reference will do here.
  o.Serialize(*reinterpret_cast<CTOV_CArchive *>(&o));
  o.Serialize(*reinterpret_cast<CTOV_CArchive *>(&o));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CObject Serialize NYI\nCObject Serialize NYI\n");
}

TEST(Object, OwnedBlockIsReleasedAndNeverShared) {
  Counted::destroyed = 0;
  {
    Counted a;
    a.m_pOwnedBlock = static_cast<unsigned char *>(std::malloc(16));
    CTOV_CObject copy(a);
    EXPECT_EQ(copy.m_pOwnedBlock, nullptr);
    CTOV_CObject assigned;
    assigned = a;
    EXPECT_EQ(assigned.m_pOwnedBlock, nullptr);
    EXPECT_NE(a.m_pOwnedBlock, nullptr);
  } // a frees its block once; the sanitizer build catches a double free
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST(Object, AddressChecksAlwaysHold) {
  EXPECT_EQ(AfxIsValidAddress(nullptr, 0, 0), 1);
  EXPECT_EQ(AfxIsValidAddress(nullptr, 100), 1);
  EXPECT_EQ(AfxIsValidString(nullptr), 1);
  EXPECT_EQ(AfxIsValidString("x", -1), 1);
}

TEST(RuntimeClass, DerivationFollowsTheBaseChain) {
  CTOV_CRuntimeClass base{"Base", 0, 1, nullptr, nullptr, nullptr};
  CTOV_CRuntimeClass mid{"Mid", 0, 1, nullptr, &base, nullptr};
  CTOV_CRuntimeClass leaf{"Leaf", 0, 1, nullptr, &mid, nullptr};
  CTOV_CRuntimeClass other{"Other", 0, 1, nullptr, nullptr, nullptr};
  EXPECT_EQ(leaf.IsDerivedFrom(&base), 1);
  EXPECT_EQ(leaf.IsDerivedFrom(&leaf), 1);
  EXPECT_EQ(base.IsDerivedFrom(&leaf), 0);
  EXPECT_EQ(leaf.IsDerivedFrom(&other), 0);
  EXPECT_EQ(leaf.CreateObject(), nullptr);
}

} // namespace
