#include "subscription/salamander.h"

#include <bit>
#include <cstring>

namespace nimbrel {
namespace {

constexpr std::array<uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint8_t kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

constexpr size_t kBlock = 128;
constexpr size_t kSaltSize = 8;

uint64_t load_le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void mix(std::array<uint64_t, 16>& v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = std::rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = std::rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = std::rotr(v[b] ^ v[c], 63);
}

void compress(std::array<uint64_t, 8>& h, const uint8_t* block, uint64_t counter, bool last) {
  std::array<uint64_t, 16> m{};
  for (size_t i = 0; i < 16; ++i) m[i] = load_le(block + 8 * i);
  std::array<uint64_t, 16> v{};
  for (size_t i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= counter;  // messages here are far below 2^64 bytes: the high word stays 0
  if (last) v[14] = ~v[14];
  for (const auto& s : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (size_t i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

std::array<uint8_t, 32> salamander_key(std::string_view password, std::span<const uint8_t> salt) {
  std::vector<uint8_t> input(password.begin(), password.end());
  input.insert(input.end(), salt.begin(), salt.end());
  return blake2b_256(input);
}

std::vector<uint8_t> xor_with(std::span<const uint8_t> bytes, const std::array<uint8_t, 32>& key) {
  std::vector<uint8_t> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i] ^ key[i % key.size()];
  return out;
}

}  // namespace

std::array<uint8_t, 32> blake2b_256(std::span<const uint8_t> message) {
  std::array<uint64_t, 8> h = kIv;
  h[0] ^= 0x01010000ULL ^ 32;  // digest length 32, no key, fanout and depth 1
  size_t done = 0;
  // Every full block but the last is compressed as it comes; the last, even if full, is final.
  while (message.size() - done > kBlock) {
    compress(h, message.data() + done, done + kBlock, false);
    done += kBlock;
  }
  std::array<uint8_t, kBlock> last{};
  if (message.size() > done) std::memcpy(last.data(), message.data() + done, message.size() - done);
  compress(h, last.data(), message.size(), true);
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(h[i / 8] >> (8 * (i % 8)));
  return out;
}

std::vector<uint8_t> salamander_seal(std::string_view password, const std::array<uint8_t, 8>& salt,
                                     std::span<const uint8_t> packet) {
  std::vector<uint8_t> out(salt.begin(), salt.end());
  const auto sealed = xor_with(packet, salamander_key(password, salt));
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

std::vector<uint8_t> salamander_open(std::string_view password, std::span<const uint8_t> datagram) {
  if (datagram.size() <= kSaltSize) return {};
  return xor_with(datagram.subspan(kSaltSize), salamander_key(password, datagram.first(kSaltSize)));
}

}  // namespace nimbrel
