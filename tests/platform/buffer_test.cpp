// IBuffer and TZBufferProxy: bytes copied at creation, the proxy as an
// out-parameter, and the release of its buffer.
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/channel/buffer.h"
#include "tests/platform/counted_object.h"

namespace {

using UtilTZ::Base::CreateBuffer;
using UtilTZ::Base::IBuffer;
using UtilTZ::Base::TZBufferProxy;

// A buffer whose references are booked, to see the proxy release it.
class CountedBuffer final : public tztest::Counted<IBuffer> {
 public:
  explicit CountedBuffer(std::string bytes)
      : tztest::Counted<IBuffer>(UtilTZ::Base::IID_IBuffer), bytes_(std::move(bytes)) {}
  const unsigned char* STDMETHODCALLTYPE GetData() override {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }
  std::size_t STDMETHODCALLTYPE GetLength() override { return bytes_.size(); }

 private:
  std::string bytes_;
};

// What a producer of a body does: hand over one reference through the
// proxy's inner pointer.
void Produce(IBuffer** out, IBuffer* buffer) { *out = buffer; }

TEST(BufferProxy, EmptyProxyHasNoBytes) {
  const TZBufferProxy proxy;
  EXPECT_EQ(proxy.GetData(), nullptr);
  EXPECT_EQ(proxy.Length(), 0u);
}

TEST(BufferProxy, ShowsTheProducedBytesUntilDestroyedAndThenReleases) {
  auto* buffer = new CountedBuffer(std::string("body\0bytes\xff", 11));
  const auto ledger = buffer->ledger();
  {
    TZBufferProxy proxy;
    Produce(&proxy.InnerBuffer(), buffer);
    ASSERT_EQ(proxy.Length(), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(proxy.GetData()), proxy.Length()),
              std::string("body\0bytes\xff", 11));
    EXPECT_EQ(ledger->Held(), 1);
  }
  EXPECT_TRUE(ledger->destroyed);
}

TEST(Buffer, CreateBufferCopiesTheBytes) {
  std::string source("abc\0def", 7);
  TZBufferProxy proxy;
  Produce(&proxy.InnerBuffer(), CreateBuffer(source.data(), source.size()));
  source[0] = 'X';
  ASSERT_EQ(proxy.Length(), 7u);
  EXPECT_EQ(std::memcmp(proxy.GetData(), "abc\0def", 7), 0);
}

TEST(Buffer, EmptyBufferHasLengthZero) {
  TZBufferProxy proxy;
  Produce(&proxy.InnerBuffer(), CreateBuffer(nullptr, 0));
  EXPECT_NE(proxy.InnerBuffer(), nullptr);
  EXPECT_EQ(proxy.Length(), 0u);
}

}  // namespace
