#include "common/glib_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace nimbrel {
namespace {

// Set to true by GLib when the object it watches is finalized.
void mark_gone(gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }

TEST(GlibPtr, AnObjectGoesWithItsLastHolder) {
  bool gone = false;
  {
    auto first = glib::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    g_object_weak_ref(first.get(), mark_gone, &gone);
    glib::Object<GObject> second(G_OBJECT(g_object_ref(first.get())));
    first.reset();
    EXPECT_FALSE(gone) << "a holder gave back a reference it did not own";
    auto moved = std::move(second);
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone) << "the last reference was kept";
}

TEST(GlibPtr, BytesAndStringsAreGivenBackOnce) {
  glib::Bytes bytes(g_bytes_new("abc", 3));
  glib::Bytes other(g_bytes_ref(bytes.get()));
  bytes.reset();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(other.get(), &size));
  EXPECT_EQ(std::string(data, size), "abc");
  const glib::String text(g_strdup_printf("%d-%s", 7, "x"));
  EXPECT_STREQ(text.get(), "7-x");
}

TEST(GlibPtr, ErrorSlotHoldsTheCallsMessage) {
  const struct {
    bool fail;
    std::string expected;
  } cases[] = {{true, "no such key: 端口"}, {false, "fallback"}};
  for (const auto& c : cases) {
    glib::ErrorSlot error;
    if (c.fail)
      g_set_error(error.out(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND, "no such key: %s",
                  "端口");
    EXPECT_EQ(static_cast<bool>(error), c.fail);
    EXPECT_EQ(error.message_or("fallback"), c.expected);
  }
}

}  // namespace
}  // namespace nimbrel
