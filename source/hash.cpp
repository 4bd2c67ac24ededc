// The fingerprint of a file's bytes: what "getEdit" delivered is known again
// at "endEdit" by its size and this hash, not by a time stamp a save may
// leave as it was. Four independent 32-bit lanes take two words each from
// every 32-byte stripe (multiply, add, rotate, exclusive-or, multiply, as the
// fast non-cryptographic hashes do): the processor works on the four at
// once, with two multiplications for eight bytes, as fast as memory brings
// them. The first word is multiplied before it meets the second: added as
// it is, a small change to it (a digit one up) and one bit flipped in the
// second would cancel out in half the texts ("2019" saved as "2021").
// The lanes and the length are mixed at the end. A change to one byte
// changes its lane, and so the hash, always. Fed in pieces of any size it
// gives the same value as fed whole: a stripe cut between two pieces waits
// in the state.
#include "source.h"

static const DWORD kPrime1 = 0x9E3779B1;
static const DWORD kPrime2 = 0x85EBCA77;
static const DWORD kPrime3 = 0xC2B2AE3D;
static const DWORD kPrime4 = 0x27D4EB2F;
static const DWORD kPrime5 = 0x165667B1;

static DWORD RotateLeft(DWORD x, int by)
{
    return (x << by) | (x >> (32 - by));
}

static DWORD Lane(DWORD lane, DWORD first, DWORD second)
{
    return (RotateLeft(lane + first * kPrime2, 13) ^ second) * kPrime1;
}

static DWORD Word(const BYTE* p)
{
    DWORD word;
    CopyMemory(&word, p, sizeof(word));
    return word;
}

// The stripes of p; size a multiple of 32.
static void Stripes(TextHash* hash, const BYTE* p, DWORD size)
{
    DWORD a = hash->lanes[0], b = hash->lanes[1], c = hash->lanes[2], d = hash->lanes[3];
    for (const BYTE* end = p + size; p < end; p += 32) {
        a = Lane(a, Word(p), Word(p + 4));
        b = Lane(b, Word(p + 8), Word(p + 12));
        c = Lane(c, Word(p + 16), Word(p + 20));
        d = Lane(d, Word(p + 24), Word(p + 28));
    }
    hash->lanes[0] = a;
    hash->lanes[1] = b;
    hash->lanes[2] = c;
    hash->lanes[3] = d;
}

void BeginTextHash(TextHash* hash)
{
    hash->lanes[0] = kPrime1 + kPrime2;
    hash->lanes[1] = kPrime2;
    hash->lanes[2] = 0;
    hash->lanes[3] = 0 - kPrime1;
    hash->length = 0;
    hash->pending = 0;
}

void AddTextHash(TextHash* hash, const BYTE* bytes, DWORD size)
{
    hash->length += size;
    if (hash->pending > 0) {
        DWORD take = sizeof(hash->stripe) - hash->pending;
        if (take > size)
            take = size;
        CopyMemory(hash->stripe + hash->pending, bytes, take);
        hash->pending += take;
        bytes += take;
        size -= take;
        if (hash->pending < sizeof(hash->stripe))
            return;
        Stripes(hash, hash->stripe, sizeof(hash->stripe));
        hash->pending = 0;
    }
    DWORD whole = size & ~(DWORD)(sizeof(hash->stripe) - 1);
    Stripes(hash, bytes, whole);
    CopyMemory(hash->stripe, bytes + whole, size - whole);
    hash->pending = size - whole;
}

// The last bits of every input bit reach every output bit.
static DWORD Avalanche(DWORD h)
{
    h ^= h >> 15;
    h *= kPrime2;
    h ^= h >> 13;
    h *= kPrime3;
    h ^= h >> 16;
    return h;
}

ULONGLONG EndTextHash(TextHash* hash)
{
    const DWORD* lanes = hash->lanes;
    DWORD length = (DWORD)hash->length, lengthHigh = (DWORD)(hash->length >> 32);
    // Two halves from the four lanes, each lane weighed differently in each.
    DWORD high = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) +
                 RotateLeft(lanes[3], 18) + length;
    DWORD low = (lanes[0] ^ RotateLeft(lanes[2], 16)) * kPrime3 + (lanes[1] ^ RotateLeft(lanes[3], 16)) * kPrime4 +
                lengthHigh;
    // The bytes of a stripe not filled: each changes both halves.
    const BYTE* p = hash->stripe;
    const BYTE* end = p + hash->pending;
    for (; end - p >= 4; p += 4) {
        high = RotateLeft(high + Word(p) * kPrime3, 17) * kPrime4;
        low = RotateLeft(low + Word(p) * kPrime2, 15) * kPrime1;
    }
    for (; p < end; p++) {
        high = RotateLeft(high + *p * kPrime5, 11) * kPrime1;
        low = RotateLeft(low + *p * kPrime5, 9) * kPrime3;
    }
    high = Avalanche(high);
    low = Avalanche(low ^ high);
    return ((ULONGLONG)high << 32) | low;
}

ULONGLONG HashOf(const BYTE* bytes, DWORD size)
{
    TextHash hash;
    BeginTextHash(&hash);
    AddTextHash(&hash, bytes, size);
    return EndTextHash(&hash);
}
