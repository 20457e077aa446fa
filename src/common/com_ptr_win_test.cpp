// The COM holder's reference counting against an object that counts its references.

#include <gtest/gtest.h>

#include <utility>

#include "common/com_ptr.h"

namespace nimbrel::win {
namespace {

/// Counts its references; never deleted by Release, so that the test can read the count at 0.
/// IUnknown has no virtual destructor: a private base, reached through as().
class Counted final : private IUnknown {
 public:
  IUnknown* as() { return this; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;  // the creator's
};

TEST(ComPtr, EachHolderOwnsExactlyOneReferenceAndReleasesItOnce) {
  Counted object;
  Counted received;
  {
    ComPtr<IUnknown> adopted;
    adopted.attach(object.as());
    EXPECT_EQ(object.refs, 1u) << "attach takes over the creator's reference";
    {
      ComPtr<IUnknown> copy = adopted;
      EXPECT_EQ(object.refs, 2u);
      ComPtr<IUnknown> moved = std::move(copy);
      EXPECT_EQ(object.refs, 2u) << "a move hands the reference on";
      EXPECT_FALSE(copy);
      EXPECT_EQ(moved.get(), object.as());
      ComPtr<IUnknown> shared;
      shared.copy_from(object.as());
      EXPECT_EQ(object.refs, 3u);
      shared = moved;
      EXPECT_EQ(object.refs, 3u) << "assigning the same object keeps one reference per holder";
    }
    EXPECT_EQ(object.refs, 1u);

    // An out parameter: the holder lets go of what it had, then owns what it receives.
    IUnknown** slot = adopted.put();
    EXPECT_EQ(object.refs, 0u);
    EXPECT_FALSE(adopted);
    *slot = received.as();
    EXPECT_EQ(adopted.get(), received.as());
  }
  EXPECT_EQ(received.refs, 0u) << "released when the holder ends";
  EXPECT_EQ(object.refs, 0u) << "and nothing released twice";
}

}  // namespace
}  // namespace nimbrel::win
