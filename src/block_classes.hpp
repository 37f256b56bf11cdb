// Byte classes, one byte at a time and 64 bytes at a time. Part of the
// single library unit; included by scanner.hpp.
//
// A block of 64 bytes is classified into one bit mask per class (bit i for
// the byte at offset i), so that the scanner finds the end of any run with a
// count of trailing zeros. The CPU's vector unit does this where there is
// one: SSE2 on every x86-64, AVX2 where the CPU has it, NEON on aarch64.
// Which one runs is chosen at each parse call from what the CPU reports, so
// the library keeps nothing between calls. Every other CPU, and any build
// with TOVIK_NO_SIMD, looks each byte up in the table instead, one at a time.
//
// A test build can leave out the wider units: TOVIK_NO_AVX2 keeps SSE2 on
// x86-64, TOVIK_NO_SIMD the byte at a time.
#pragma once

#include <stdint.h>
#include <string.h>

#if !defined(TOVIK_NO_SIMD) && defined(__x86_64__) && defined(__SSE2__)
#define TOVIK_X86_BLOCKS 1
#include <emmintrin.h>
#if !defined(TOVIK_NO_AVX2) && (defined(__GNUC__) || defined(__clang__))
#define TOVIK_AVX2_BLOCKS 1
#include <immintrin.h>
#endif
#elif !defined(TOVIK_NO_SIMD) && defined(__aarch64__)
#define TOVIK_NEON_BLOCKS 1
#include <arm_neon.h>
#endif

namespace {

using Byte = const unsigned char *;

constexpr unsigned kBlockBytes = 64;

// ---------------------------------------------------------------------------
// Byte classes

enum ByteClass : uint8_t {
    LINE_END = 1 << 0,      // LF, CR
    BLANK = 1 << 1,         // HT, LF, VT, FF, CR, space
    PUNCTUATION = 1 << 2,   // the name terminators that are not blanks: quotes, "=", "[", "]"
    EQUALS = 1 << 3,        // "="
    QUOTE = 1 << 4,         // the double quote
    CLOSE_BRACKET = 1 << 5, // "]"
};

struct ByteClassTable {
    uint8_t of[256];
};

constexpr void add_class(ByteClassTable &table, const char *bytes, uint8_t classes) {
    for (; *bytes; ++bytes)
        table.of[static_cast<unsigned char>(*bytes)] |= classes;
}

constexpr ByteClassTable make_byte_classes() {
    ByteClassTable table{};
    add_class(table, "\n\r", LINE_END | BLANK);
    add_class(table, "\t\v\f ", BLANK);
    add_class(table, "\"'=[]", PUNCTUATION);
    add_class(table, "=", EQUALS);
    add_class(table, "\"", QUOTE);
    add_class(table, "]", CLOSE_BRACKET);
    return table;
}

constexpr ByteClassTable byte_classes = make_byte_classes();

constexpr bool is(unsigned char byte, uint8_t classes) {
    return (byte_classes.of[byte] & classes) != 0;
}

// The blanks that may stand before a value: every blank but the line ends.
bool is_value_blank(unsigned char byte) { return is(byte, BLANK) && !is(byte, LINE_END); }

// One mask per class of a block; the vector units must agree with the table.
struct ClassMasks {
    uint64_t line_end, blank, punctuation, equals, quote, close_bracket;
};

// Where each kind of run ends, one bit per byte of a block. The scanner
// clears the bits of bytes past the end of the buffer: a search that finds no
// stop in the last block ends at the end of the buffer, and a stop found is
// always a byte of the buffer.
enum Stop : unsigned {
    AT_LINE_END,
    AT_BLANK,
    AT_NON_BLANK,
    AT_NON_VALUE_BLANK,
    AT_NAME_END,
    AT_HEADER_END,
    AT_EQUALS,
    AT_QUOTE,
    AT_CLOSE_BRACKET,
    STOP_KINDS
};

struct BlockStops {
    uint64_t at[STOP_KINDS];
};

// Where a run of each kind ends, from the masks of the classes. The byte at
// a time path reads the same rule for one byte, from masks of one bit.
constexpr void find_stops(const ClassMasks &m, BlockStops &stops) {
    stops.at[AT_LINE_END] = m.line_end;
    stops.at[AT_BLANK] = m.blank;
    stops.at[AT_NON_BLANK] = ~m.blank;
    stops.at[AT_NON_VALUE_BLANK] = ~m.blank | m.line_end;
    stops.at[AT_NAME_END] = m.blank | m.punctuation;
    stops.at[AT_HEADER_END] = m.line_end | m.punctuation;
    stops.at[AT_EQUALS] = m.equals;
    stops.at[AT_QUOTE] = m.quote;
    stops.at[AT_CLOSE_BRACKET] = m.close_bracket;
}

// A classifier derives the stops of a whole block in its own registers and
// stores only them: the masks of the classes never pass through memory.
using ClassifyFn = void (*)(Byte block, BlockStops &stops);

#if defined(TOVIK_X86_BLOCKS)
// Sixteen lanes at a time, four times. HT to CR are 0x09-0x0D: one unsigned
// comparison of byte - 0x09 with 4.
__m128i lanes_equal(__m128i bytes, char byte) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)); }

uint64_t lane_bits(__m128i lanes, unsigned quarter) {
    return uint64_t(unsigned(_mm_movemask_epi8(lanes))) << (16 * quarter);
}

// The masks gather in a local first: stores through `stops` could alias the
// bytes of the block, which would have to be loaded again after each.
void classify_sse2(Byte block, BlockStops &stops) {
    ClassMasks m{};
    for (unsigned quarter = 0; quarter < 4; ++quarter) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * quarter));
        __m128i line_end = _mm_or_si128(lanes_equal(bytes, '\n'), lanes_equal(bytes, '\r'));
        __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(0x09));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(4)), offset);
        __m128i blank = _mm_or_si128(control, lanes_equal(bytes, ' '));
        __m128i equals = lanes_equal(bytes, '=');
        __m128i quote = lanes_equal(bytes, '"');
        __m128i close = lanes_equal(bytes, ']');
        __m128i punctuation = _mm_or_si128(
            _mm_or_si128(equals, quote),
            _mm_or_si128(_mm_or_si128(close, lanes_equal(bytes, '[')), lanes_equal(bytes, '\'')));
        m.line_end |= lane_bits(line_end, quarter);
        m.blank |= lane_bits(blank, quarter);
        m.punctuation |= lane_bits(punctuation, quarter);
        m.equals |= lane_bits(equals, quarter);
        m.quote |= lane_bits(quote, quarter);
        m.close_bracket |= lane_bits(close, quarter);
    }
    find_stops(m, stops);
}
#endif

#if defined(TOVIK_AVX2_BLOCKS)
// The same in two halves of 32 lanes, for CPUs that have AVX2. A set of
// bytes whose low four bits all differ is told by one lookup: each byte
// picks the entry of its low four bits from a table of sixteen, which holds
// the member of the set with those bits, and is in the set when it equals
// what it picked. A byte of 0x80 or above picks 0 and never equals it. The
// line ends, the blanks and all the punctuation but "]" are such sets, so
// each takes two instructions instead of a comparison per member.
#define TOVIK_AVX2 __attribute__((target("avx2")))

// The tables and the bytes the classes compare with, in all 32 lanes (a
// lookup reads each half of 16 lanes from its own copy of the table). They
// are read from memory as operands: the compiler would otherwise build each
// in registers at every call, so the tables' address is hidden from it.
enum WideLookup { W_LINE_ENDS, W_BLANKS, W_NAME_PUNCTUATION, W_EQUALS, W_QUOTE, W_CLOSE };

struct alignas(32) WideLanes {
    unsigned char of[32];
};

constexpr WideLanes all_lanes(char byte) {
    WideLanes lanes{};
    for (unsigned char &lane : lanes.of)
        lane = static_cast<unsigned char>(byte);
    return lanes;
}

// An entry no byte that picks it equals, for the low bits of no member.
constexpr unsigned char kNoMember = 0xFF;

constexpr WideLanes lookup_of(const char *members) {
    WideLanes lanes{};
    for (unsigned char &lane : lanes.of)
        lane = kNoMember;
    for (; *members; ++members) {
        unsigned char member = static_cast<unsigned char>(*members);
        lanes.of[member & 15] = lanes.of[16 + (member & 15)] = member;
    }
    return lanes;
}

constexpr WideLanes kWideLookups[] = {lookup_of("\n\r"),  lookup_of("\t\n\v\f\r "),
                                      lookup_of("\"'=["), all_lanes('='),
                                      all_lanes('"'),     all_lanes(']')};

// What the lookup finds for each byte must be the class the table gives it:
// checked for all 256 bytes as the compiler builds the library.
constexpr bool looked_up(const WideLanes &table, unsigned byte) {
    return byte < 0x80 && table.of[byte & 15] == byte;
}

constexpr bool lookups_agree_with_classes() {
    for (unsigned byte = 0; byte < 256; ++byte) {
        bool line_end = looked_up(kWideLookups[W_LINE_ENDS], byte);
        bool blank = looked_up(kWideLookups[W_BLANKS], byte);
        bool punctuation = looked_up(kWideLookups[W_NAME_PUNCTUATION], byte) || byte == ']';
        if (line_end != is(static_cast<unsigned char>(byte), LINE_END) ||
            blank != is(static_cast<unsigned char>(byte), BLANK) ||
            punctuation != is(static_cast<unsigned char>(byte), PUNCTUATION))
            return false;
    }
    return true;
}
static_assert(lookups_agree_with_classes(), "a lookup of the AVX2 classifier misses a class");

TOVIK_AVX2 __m256i wide_at(const WideLanes &lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes.of));
}

TOVIK_AVX2 __m256i wide_lanes_equal(__m256i bytes, const WideLanes &byte) {
    return _mm256_cmpeq_epi8(bytes, wide_at(byte));
}

TOVIK_AVX2 __m256i wide_members(__m256i bytes, const WideLanes &table) {
    return _mm256_cmpeq_epi8(bytes, _mm256_shuffle_epi8(wide_at(table), bytes));
}

TOVIK_AVX2 uint64_t wide_lane_bits(__m256i lanes, unsigned half) {
    return uint64_t(unsigned(_mm256_movemask_epi8(lanes))) << (32 * half);
}

TOVIK_AVX2 void classify_avx2(Byte block, BlockStops &stops) {
    const WideLanes *w = kWideLookups;
    __asm__("" : "+r"(w));
    ClassMasks m{};
    for (unsigned half = 0; half < 2; ++half) {
        __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * half));
        __m256i close = wide_lanes_equal(bytes, w[W_CLOSE]);
        m.line_end |= wide_lane_bits(wide_members(bytes, w[W_LINE_ENDS]), half);
        m.blank |= wide_lane_bits(wide_members(bytes, w[W_BLANKS]), half);
        m.punctuation |= wide_lane_bits(
            _mm256_or_si256(wide_members(bytes, w[W_NAME_PUNCTUATION]), close), half);
        m.equals |= wide_lane_bits(wide_lanes_equal(bytes, w[W_EQUALS]), half);
        m.quote |= wide_lane_bits(wide_lanes_equal(bytes, w[W_QUOTE]), half);
        m.close_bracket |= wide_lane_bits(close, half);
    }
    find_stops(m, stops);
}
#undef TOVIK_AVX2
#endif

#if defined(TOVIK_NEON_BLOCKS)
// NEON has no byte mask move: each lane keeps the bit of its place in its
// group of eight, and three pairwise additions gather the 64 bits.
uint64_t neon_bits(const uint8x16_t lanes[4]) {
    static const uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t weight = vld1q_u8(weights);
    uint8x16_t low = vpaddq_u8(vandq_u8(lanes[0], weight), vandq_u8(lanes[1], weight));
    uint8x16_t high = vpaddq_u8(vandq_u8(lanes[2], weight), vandq_u8(lanes[3], weight));
    uint8x16_t all = vpaddq_u8(low, high);
    all = vpaddq_u8(all, all);
    return vgetq_lane_u64(vreinterpretq_u64_u8(all), 0);
}

void classify_neon(Byte block, BlockStops &stops) {
    uint8x16_t line_end[4], blank[4], punctuation[4], equals[4], quote[4], close[4];
    for (unsigned q = 0; q < 4; ++q) {
        uint8x16_t bytes = vld1q_u8(block + 16 * q);
        line_end[q] =
            vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('\n')), vceqq_u8(bytes, vdupq_n_u8('\r')));
        uint8x16_t control = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8(0x09)), vdupq_n_u8(4));
        blank[q] = vorrq_u8(control, vceqq_u8(bytes, vdupq_n_u8(' ')));
        equals[q] = vceqq_u8(bytes, vdupq_n_u8('='));
        quote[q] = vceqq_u8(bytes, vdupq_n_u8('"'));
        close[q] = vceqq_u8(bytes, vdupq_n_u8(']'));
        uint8x16_t others =
            vorrq_u8(vceqq_u8(bytes, vdupq_n_u8('[')), vceqq_u8(bytes, vdupq_n_u8('\'')));
        punctuation[q] = vorrq_u8(vorrq_u8(equals[q], quote[q]), vorrq_u8(close[q], others));
    }
    ClassMasks m;
    m.line_end = neon_bits(line_end);
    m.blank = neon_bits(blank);
    m.punctuation = neon_bits(punctuation);
    m.equals = neon_bits(equals);
    m.quote = neon_bits(quote);
    m.close_bracket = neon_bits(close);
    find_stops(m, stops);
}
#endif

#if defined(TOVIK_X86_BLOCKS) || defined(TOVIK_NEON_BLOCKS)
#define TOVIK_BLOCKS 1
// The widest unit this CPU has. Asking costs a load of what the C runtime
// found at start-up, so it is asked at every parse call.
ClassifyFn pick_classifier() {
#if defined(TOVIK_AVX2_BLOCKS)
    if (__builtin_cpu_supports("avx2"))
        return classify_avx2;
#endif
#if defined(TOVIK_X86_BLOCKS)
    return classify_sse2;
#else
    return classify_neon;
#endif
}
#endif

} // namespace
