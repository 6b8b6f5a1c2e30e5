// SPDX-License-Identifier: GPL-3.0-or-later
// DEFLATE inflated whole, up to a limit: stored, fixed and dynamic blocks, as RFC 1951 has them.
#include "platform/host/input/sigrok/inflate.h"

#include <array>

namespace {

constexpr int kMaxBits = 15;
// The fixed code gives lengths to 288 symbols, though 286 and 287 stand for nothing and codes()
// refuses them. The number also sizes Huffman::symbol, which the smaller alphabets share.
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 30;

// The base and extra bits of length codes 257..285 and distance codes
// 0..29.
constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Read beside kLengthBase at the same index: symbol 266 is index 9, base 13 with 1 extra bit, so a
// length of 13 or 14.
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' code lengths.
constexpr uint8_t kLengthOrder[] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical code needs no table of codes: the number of codes of each length and the symbols in
// code order are enough for decode() to find its way.
struct Huffman {
    std::array<uint16_t, kMaxBits + 1> count;    // codes of each length
    std::array<uint16_t, kLiteralCodes> symbol;  // symbols ordered by code
};

// Reads bits from the lowest of each byte up. Once short_input is set it stays set and take()
// gives 0, so a caller may take several values and test it once afterwards.
struct Bits {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t held = 0;
    int held_bits = 0;
    bool short_input = false;

    uint32_t take(int n)
    {
        // Loads a byte only when one is needed, so fewer than 8 bits stay held after a successful
        // take. stored_block() relies on this. A take of 0 bits reads nothing.
        while (held_bits < n) {
            if (at == size) {
                short_input = true;
                return 0;
            }
            held |= static_cast<uint32_t>(data[at++]) << held_bits;
            held_bits += 8;
        }
        uint32_t v = held & ((1u << n) - 1);
        held >>= n;
        held_bits -= n;
        return v;
    }
};

// Canonical codes from their lengths; false when the lengths describe more
// codes than there are (an incomplete set is allowed, as a single distance
// code is).
bool build(Huffman* h, const uint8_t* lengths, int n)
{
    h->count.fill(0);
    for (int i = 0; i < n; i++)
        h->count[lengths[i]]++;
    h->count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; len++) {
        // `left` is the number of codes still free at this length, doubling with each bit. Lengths
        // 1, 2, 2 leave 1 and then 0; lengths 1, 1, 1 give -1 and are refused.
        left = left * 2 - h->count[len];
        if (left < 0)
            return false;
    }
    std::array<uint16_t, kMaxBits + 2> offset{};
    // offset[len] is where the symbols of that length start. Lengths 2, 1, 2 for symbols 0, 1, 2
    // give the order 1, 0, 2, with the codes 10, 0 and 11 for symbols 0, 1 and 2.
    for (int len = 1; len <= kMaxBits; len++)
        offset[len + 1] = static_cast<uint16_t>(offset[len] + h->count[len]);
    for (int i = 0; i < n; i++)
        if (lengths[i])
            h->symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    return true;
}

// The next symbol, or -1.
int decode(Bits* in, const Huffman& h)
{
    // `first` is the lowest code of the current length and `index` the place of its symbol. In the
    // example at build(), the bits 1, 0 miss at length 1, then give code 2 with first 2 and index
    // 1, so symbol[1], which is 0.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; len++) {
        code |= static_cast<int>(in->take(1));
        if (in->short_input)
            return -1;
        int count = h.count[len];
        if (code - count < first)
            return h.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    // Reached only with an incomplete set of codes, when the bits match none of them.
    return -1;
}

// Symbol 256 is the only way to succeed. `out` holds the output of all blocks so far, so both the
// limit and the distances count from the start of the stream.
bool codes(Bits* in, const Huffman& literals, const Huffman& distances, size_t limit,
           std::string* out)
{
    for (;;) {
        int symbol = decode(in, literals);
        if (symbol < 0)
            return false;
        if (symbol < 256) {
            if (out->size() >= limit)
                return false;
            out->push_back(static_cast<char>(symbol));
            continue;
        }
        if (symbol == 256)
            return true;
        symbol -= 257;
        // Symbols 286 and 287 would index past the length tables.
        if (symbol >= 29)
            return false;
        size_t length = kLengthBase[symbol] + in->take(kLengthExtra[symbol]);
        int d = decode(in, distances);
        if (d < 0 || d >= kDistanceCodes)
            return false;
        size_t distance = kDistanceBase[d] + in->take(kDistanceExtra[d]);
        // One test covers the extra bits of length and distance. A distance may reach back to the
        // first byte of output but not before it.
        if (in->short_input || distance > out->size() || out->size() + length > limit)
            return false;
        size_t from = out->size() - distance;
        // The copy goes byte by byte because it may read what it has just written: distance 1 and
        // length 5 after "a" append "aaaaa". Indexing stays valid when push_back moves the buffer.
        for (size_t i = 0; i < length; i++)
            out->push_back((*out)[from + i]);
    }
}

bool fixed_block(Bits* in, size_t limit, std::string* out)
{
    uint8_t lengths[kLiteralCodes];
    for (int i = 0; i < kLiteralCodes; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    Huffman literals, distances;
    build(&literals, lengths, kLiteralCodes);
    // 30 of the 32 five-bit codes are used; decode() returns -1 for the other two.
    uint8_t distance_lengths[kDistanceCodes];
    for (uint8_t& l : distance_lengths)
        l = 5;
    build(&distances, distance_lengths, kDistanceCodes);
    return codes(in, literals, distances, limit, out);
}

bool dynamic_block(Bits* in, size_t limit, std::string* out)
{
    int literal_count = static_cast<int>(in->take(5)) + 257;
    int distance_count = static_cast<int>(in->take(5)) + 1;
    int length_count = static_cast<int>(in->take(4)) + 4;
    // The five-bit fields can reach 288 and 32. The bounds refuse that and keep the loop below
    // inside `lengths`.
    if (in->short_input || literal_count > 286 || distance_count > kDistanceCodes)
        return false;
    uint8_t lengths[kLiteralCodes + kDistanceCodes] = {};
    // The front of `lengths` serves first for the 19 code lengths, and those not sent stay 0. The
    // loop below overwrites them all, since it fills at least 258 entries.
    for (int i = 0; i < length_count; i++)
        lengths[kLengthOrder[i]] = static_cast<uint8_t>(in->take(3));
    Huffman length_code;
    if (!build(&length_code, lengths, 19))
        return false;
    int n = 0;
    // Literal and distance lengths form one run, as a repeat may cross from the first into the
    // second.
    while (n < literal_count + distance_count) {
        int symbol = decode(in, length_code);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 write 3 to 10 and 11 to
        // 138 zeros.
        uint8_t repeated = 0;
        int times;
        if (symbol == 16) {
            if (n == 0)
                return false;
            repeated = lengths[n - 1];
            times = 3 + static_cast<int>(in->take(2));
        } else if (symbol == 17) {
            times = 3 + static_cast<int>(in->take(3));
        } else {
            times = 11 + static_cast<int>(in->take(7));
        }
        if (in->short_input || n + times > literal_count + distance_count)
            return false;
        while (times--)
            lengths[n++] = repeated;
    }
    if (lengths[256] == 0)
        return false;  // no end of block
    Huffman literals, distances;
    return build(&literals, lengths, literal_count) &&
           build(&distances, lengths + literal_count, distance_count) &&
           codes(in, literals, distances, limit, out);
}

bool stored_block(Bits* in, size_t limit, std::string* out)
{
    // The bits dropped belong to a byte already loaded, so `at` is the first whole byte after the
    // block's header.
    in->held = 0;
    in->held_bits = 0;  // to the byte boundary
    if (in->size - in->at < 4)
        return false;
    const uint8_t* p = in->data + in->at;
    unsigned length = p[0] | p[1] << 8;
    unsigned complement = p[2] | p[3] << 8;
    in->at += 4;
    // The length is sent twice, the second time inverted: 05 00 fa ff gives 5 and 0xfffa, whose
    // inverse is 5. A length of 0 is valid and adds nothing.
    if (length != (~complement & 0xffff) || in->size - in->at < length ||
        out->size() + length > limit)
        return false;
    out->append(reinterpret_cast<const char*>(in->data + in->at), length);
    in->at += length;
    return true;
}

}  // namespace

// Decodes block after block into the same `out`, so a later block can refer back into an earlier
// one. On false, `out` may hold the part decoded before the fault; bytes after the last block are
// not read as blocks.
bool inflate_raw(const uint8_t* data, size_t size, size_t limit, std::string* out)
{
    out->clear();
    Bits in{data, size};
    for (;;) {
        bool last = in.take(1);
        uint32_t type = in.take(2);
        if (in.short_input)
            return false;
        bool good = type == 0   ? stored_block(&in, limit, out)
                    : type == 1 ? fixed_block(&in, limit, out)
                    : type == 2 ? dynamic_block(&in, limit, out)
                                : false;
        if (!good || in.short_input)
            return false;
        if (last)
            return true;
    }
}
