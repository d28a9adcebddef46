// The host-object holder and the reference count shared by both sides (include/arbi).
#include <gtest/gtest.h>

#include <stdexcept>

#include "arbi/host_ptr.h"
#include "arbi/ref_count.h"
#include "platform/pack/pack_service.h"

namespace {

// Counts its destructions.
struct Counted {
  explicit Counted(int initial, int* destroyed) : refs(initial), destroyed(destroyed) {}
  int AddRef() { return refs.Add(); }
  int Release() { return refs.Release([this] { delete this; }); }
  arbi::RefCount refs;
  int* destroyed;

 private:
  ~Counted() { ++*destroyed; }
};

TEST(RefCount, ReleaseDestroysOnceAtTheLastReference) {
  struct Case {
    int initial;
    int add_refs;
    std::vector<int> left;  // what each Release answers
  } cases[] = {
      {1, 0, {0}},        // creator holds the first reference
      {1, 2, {2, 1, 0}},  // two more holders
      {0, 1, {0}},        // handed out with count 0, the receiver adds its own
      {0, 0, {0}},        // released without a reference: still destroyed once, never negative
  };
  for (const Case& c : cases) {
    int destroyed = 0;
    auto* object = new Counted(c.initial, &destroyed);
    for (int i = 0; i < c.add_refs; ++i) EXPECT_EQ(object->AddRef(), c.initial + i + 1);
    for (size_t i = 0; i < c.left.size(); ++i) {
      EXPECT_EQ(destroyed, 0) << c.initial << "/" << c.add_refs;
      EXPECT_EQ(object->Release(), c.left[i]) << c.initial << "/" << c.add_refs << " release " << i;
    }
    EXPECT_EQ(destroyed, 1) << c.initial << "/" << c.add_refs;
  }
}

// A message-like object handed out through an out-parameter.
struct Handed {
  int AddRef() { return 1; }
  int Release() {
    ++released;
    return 0;
  }
  int released = 0;
};

TEST(HostPtr, OutParamHoldsWhatTheCallHandsOutAlsoWhenItThrows) {
  Handed handed;
  {
    arbi::HostPtr<Handed> held;
    auto give = [&](Handed** out) {
      *out = &handed;
      return 0;
    };
    EXPECT_EQ(give(arbi::OutParam(held)), 0);
    EXPECT_EQ(held.get(), &handed);
  }
  EXPECT_EQ(handed.released, 1);
  {
    arbi::HostPtr<Handed> held;
    auto give_then_throw = [&](Handed** out) -> int {
      *out = &handed;
      throw std::runtime_error("lost connection");
    };
    EXPECT_THROW(give_then_throw(arbi::OutParam(held)), std::runtime_error);
    EXPECT_EQ(held.get(), &handed);
  }
  EXPECT_EQ(handed.released, 2);
}

TEST(HostPtr, PackPtrFreesTheFinishedPackThenReleasesThePacker) {
  PackerInterface* packer = arbi::pack::SharedPackService().GetPacker(2);
  ASSERT_NE(packer, nullptr);
  packer->BeginPack();
  packer->AddField("n", 'I');
  packer->AddInt(7);
  packer->EndPack();
  ASSERT_NE(packer->GetPackBuf(), nullptr);
  arbi::PackPtr held(packer);  // under asan a double free or a leak here fails the test
  held.reset();
  arbi::PackPtr none(nullptr);
}

}  // namespace
