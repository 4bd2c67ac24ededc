// The host's text and the bytes of the temporary file. The host's strings
// are in its ANSI code page; editors of today save UTF-8 or UTF-16, with a
// byte-order mark or without. What an editor saved comes back in the code
// page, each character the code page lacks as an HTML numeric character
// reference ("&#20013;"), as a browser submits a form in a legacy encoding:
// the text is HTML source, so nothing is lost. UTF-8 is read as the WHATWG
// Encoding Standard reads it: a malformed sequence is one U+FFFD for each of
// its longest starts that could have been valid.
#include "source.h"

#include <strsafe.h>

static const DWORD kBad = 0xFFFFFFFF;
static const WCHAR kReplacement = 0xFFFD;
static const BYTE kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

// One UTF-8 sequence at p: its length, with its code point in *cp; for a
// malformed one, the length of its longest valid start (at least 1) and kBad.
static DWORD NextUtf8(const BYTE* p, const BYTE* end, DWORD* cp)
{
    BYTE lead = p[0];
    DWORD need, low = 0x80, high = 0xBF;
    *cp = kBad;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        *cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong form
        if (lead == 0xED)
            high = 0x9F;  // no surrogate
        *cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
        *cp = lead & 0x07;
    } else {
        return 1;
    }
    DWORD length = 1;
    for (DWORD i = 0; i < need; i++) {
        if (p + length >= end || p[length] < low || p[length] > high) {
            *cp = kBad;
            return length;
        }
        *cp = (*cp << 6) | (p[length] & 0x3F);
        length++;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// 256 bytes, all ASCII: the words or'd together, looked at once. An ASCII
// byte is zero where adding 7F to it leaves its high bit clear (no carry
// passes between bytes below 80): the sums and'd together keep every high
// bit set in *nonzero while the bytes hold no zero.
static BOOL IsAsciiBlock(const BYTE* p, DWORD* nonzero)
{
    DWORD any = 0, all = 0xFFFFFFFF;
    for (int i = 0; i < 64; i++) {
        DWORD word;
        CopyMemory(&word, p + 4 * i, sizeof(word));
        any |= word;
        all &= word + 0x7F7F7F7F;
    }
    if ((any & 0x80808080) != 0)
        return FALSE;
    *nonzero &= all;
    return TRUE;
}

// One pass: whether the bytes are valid UTF-8, whether they hold a
// multi-byte sequence at all (plain ASCII is every encoding's), and, for
// valid ones, whether they hold no zero byte (*zeroFree; FALSE when not
// known).
static BOOL ScanUtf8(const BYTE* p, const BYTE* end, BOOL* multibyte, BOOL* zeroFree)
{
    *multibyte = FALSE;
    *zeroFree = FALSE;
    DWORD nonzero = 0xFFFFFFFF;
    while (p < end) {
        if (*p >= 0x80) {
            DWORD cp;
            p += NextUtf8(p, end, &cp);
            if (cp == kBad)
                return FALSE;
            *multibyte = TRUE;
            continue;
        }
        // A run of ASCII, the bulk of any HTML: eight bytes a step and,
        // once it has gone on for 64 (a plain page), 256 a step looked at
        // whole; then one. Short runs between other letters pay no long look.
        int words = 0;
        while (end - p >= 8) {
            DWORD low, high;
            CopyMemory(&low, p, sizeof(low));
            CopyMemory(&high, p + 4, sizeof(high));
            if (((low | high) & 0x80808080) != 0)
                break;
            nonzero &= (low + 0x7F7F7F7F) & (high + 0x7F7F7F7F);
            p += 8;
            if (++words == 8) {
                while (end - p >= 256 && IsAsciiBlock(p, &nonzero))
                    p += 256;
            }
        }
        for (; p < end && *p < 0x80; p++) {
            if (*p == 0)
                nonzero = 0;
        }
    }
    *zeroFree = (nonzero & 0x80808080) == 0x80808080;
    return TRUE;
}

// The UTF-16 units of UTF-8 that may be malformed, each malformed part one
// U+FFFD; wide NULL counts only. Never more units than bytes.
static DWORD DecodeUtf8(const BYTE* p, const BYTE* end, WCHAR* wide)
{
    DWORD units = 0;
    while (p < end) {
        DWORD cp;
        p += NextUtf8(p, end, &cp);
        if (cp == kBad)
            cp = kReplacement;
        if (cp >= 0x10000) {
            if (wide != NULL) {
                wide[units] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
                wide[units + 1] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (wide != NULL)
                wide[units] = (WCHAR)cp;
            units++;
        }
    }
    return units;
}

// UTF-8 to UTF-16 in a new block: the system's conversion for valid UTF-8
// (knownValid: already scanned, not scanned again);
// the module's own decoder for a malformed one, which Windows versions
// replace differently (XP drops what Vista replaces).
static WCHAR* WideFromUtf8(const BYTE* p, DWORD size, BOOL knownValid, DWORD* units)
{
    *units = 0;
    if (size > 0x7FFFFFFF / sizeof(WCHAR))
        return NULL;
    if (size == 0)
        return (WCHAR*)AllocBlock(sizeof(WCHAR));
    BOOL multibyte, zeroFree;
    BOOL valid = knownValid || ScanUtf8(p, p + size, &multibyte, &zeroFree);
    int count = valid ? MultiByteToWideChar(CP_UTF8, 0, (const char*)p, (int)size, NULL, 0)
                      : (int)DecodeUtf8(p, p + size, NULL);
    if (count <= 0 || (DWORD)count > size)
        return NULL;
    WCHAR* wide = (WCHAR*)AllocBlock((SIZE_T)count * sizeof(WCHAR));
    if (wide == NULL)
        return NULL;
    if (valid ? MultiByteToWideChar(CP_UTF8, 0, (const char*)p, (int)size, wide, count) != count
              : DecodeUtf8(p, p + size, wide) != (DWORD)count) {
        FreeBlock(wide);
        return NULL;
    }
    *units = (DWORD)count;
    return wide;
}

static BOOL IsHigh(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
static BOOL IsLow(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 where it was read, byte order made the machine's, a lone
// surrogate made U+FFFD; an odd last byte, a cut unit, is one U+FFFD too,
// in the slack after the bytes. The input's end with a lead surrogate and
// a lone byte pending is one error, one U+FFFD, as the WHATWG decoder has it.
static WCHAR* WideInPlace(BYTE* p, DWORD size, BOOL bigEndian, DWORD* units)
{
    WCHAR* wide = (WCHAR*)p;
    DWORD count = size / 2;
    for (DWORD i = 0; bigEndian && i < count; i++)
        wide[i] = (WCHAR)((p[2 * i] << 8) | p[2 * i + 1]);
    if (size % 2 != 0 && count > 0 && IsHigh(wide[count - 1]))
        wide[count - 1] = kReplacement;
    else if (size % 2 != 0)
        wide[count++] = kReplacement;
    for (DWORD i = 0; i < count; i++) {
        if (IsHigh(wide[i]) && i + 1 < count && IsLow(wide[i + 1]))
            i++;
        else if (IsHigh(wide[i]) || IsLow(wide[i]))
            wide[i] = kReplacement;
    }
    *units = count;
    return wide;
}

// UTF-32 where it was read, as UTF-16 in the same bytes: a unit of four
// bytes becomes at most two of two, so what is written never passes what
// is still to be read. A code point past U+10FFFF or a surrogate is
// U+FFFD; so is a cut unit at the end.
static WCHAR* WideFromUtf32InPlace(BYTE* p, DWORD size, BOOL bigEndian, DWORD* units)
{
    WCHAR* wide = (WCHAR*)p;
    DWORD count = 0;
    for (DWORD at = 0; at + 4 <= size; at += 4) {
        DWORD cp = bigEndian ? ((DWORD)p[at] << 24) | ((DWORD)p[at + 1] << 16) | ((DWORD)p[at + 2] << 8) | p[at + 3]
                             : ((DWORD)p[at + 3] << 24) | ((DWORD)p[at + 2] << 16) | ((DWORD)p[at + 1] << 8) | p[at];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = kReplacement;
        if (cp >= 0x10000) {
            wide[count++] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
            wide[count++] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            wide[count++] = (WCHAR)cp;
        }
    }
    if (size % 4 != 0)
        wide[count++] = kReplacement;
    *units = count;
    return wide;
}

// "&#N;" for a code point, decimal, into out when given; answers its length.
static DWORD Reference(DWORD cp, char* out)
{
    char digits[10];
    DWORD count = 0;
    do {
        digits[count++] = (char)('0' + cp % 10);
        cp /= 10;
    } while (cp != 0 && count < ARRAYSIZE(digits));
    if (out != NULL) {
        *out++ = '&';
        *out++ = '#';
        for (DWORD i = count; i > 0; i--)
            *out++ = digits[i - 1];
        *out = ';';
    }
    return count + 3;
}

// The code page's conversion of units characters into out (NULL: counts
// only), *lacked set when it lacks one of them. Where the code page is
// UTF-8 (a Windows set to use it) it lacks none, and Windows refuses the
// flag and the question there.
static int ToCodePage(const WCHAR* wide, DWORD units, char* out, DWORD room, BOOL* lacked)
{
    *lacked = FALSE;
    if (GetACP() == CP_UTF8)
        return WideCharToMultiByte(CP_ACP, 0, wide, (int)units, out, out != NULL ? (int)room : 0, NULL, NULL);
    return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, (int)units, out,
                               out != NULL ? (int)room : 0, NULL, lacked);
}

// Converts a run of units into out (NULL: counts only) at *at: one call
// when the code page holds the whole run; else the run is halved, a
// surrogate pair never split, down to the characters it lacks, each written
// as a reference. A few lacking characters in a long text cost a few calls
// each. FALSE when a conversion fails.
static BOOL ConvertRun(const WCHAR* wide, DWORD units, char* out, DWORD room, ULONGLONG* at)
{
    BOOL lacked;
    int got = ToCodePage(wide, units, out != NULL ? out + *at : NULL, out != NULL ? (DWORD)(room - *at) : 0,
                         &lacked);
    if (got <= 0)
        return FALSE;
    if (!lacked) {
        *at += (DWORD)got;
        return TRUE;
    }
    BOOL pair = units == 2 && IsHigh(wide[0]) && IsLow(wide[1]);
    if (units == 1 || pair) {
        DWORD cp = pair ? 0x10000 + (((DWORD)wide[0] - 0xD800) << 10) + (wide[1] - 0xDC00) : wide[0];
        *at += Reference(cp, out != NULL ? out + *at : NULL);
        return TRUE;
    }
    DWORD half = units / 2;
    if (IsLow(wide[half]) && IsHigh(wide[half - 1]))
        half++;  // the pair goes to the first half; a run of one pair was taken above
    return ConvertRun(wide, half, out, room, at) && ConvertRun(wide + half, units - half, out, room, at);
}

// The host's text from UTF-16, in a new block: counted first, then written
// into a block of exactly that size, so a size that would not fit is
// refused before anything is allocated.
static char* HostTextFromWide(const WCHAR* wide, DWORD units)
{
    ULONGLONG size = 0;
    if (units > 0x7FFFFFFF || (units > 0 && !ConvertRun(wide, units, NULL, 0, &size)) || size > 0x7FFFFFFE)
        return NULL;
    char* text = (char*)AllocBlock((SIZE_T)size + 1);
    if (text == NULL)
        return NULL;
    ULONGLONG written = 0;
    if (units > 0 && (!ConvertRun(wide, units, text, (DWORD)size, &written) || written != size)) {
        FreeBlock(text);
        return NULL;
    }
    text[size] = '\0';
    return text;
}

// The host's text in UTF-8 from UTF-16, in a new block, for a host whose
// own text is UTF-8: no character is lacked, none is a reference.
static char* Utf8FromWide(const WCHAR* wide, DWORD units)
{
    int size = 0;
    if (units > 0x7FFFFFFF / 3)
        return NULL;
    if (units > 0) {
        size = WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, NULL, 0, NULL, NULL);
        if (size <= 0 || (DWORD)size > units * 3)
            return NULL;
    }
    char* text = (char*)AllocBlock((SIZE_T)size + 1);
    if (text == NULL)
        return NULL;
    if (size > 0 && WideCharToMultiByte(CP_UTF8, 0, wide, (int)units, text, size, NULL, NULL) != size) {
        FreeBlock(text);
        return NULL;
    }
    text[size] = '\0';
    return text;
}

enum TextForm { kFormBytes, kFormUtf8, kFormUtf16LE, kFormUtf16BE, kFormUtf32LE, kFormUtf32BE };

// UTF-16 saved without a mark (some editors' "UCS-2" or "UTF-16" without
// BOM), told from the code page's bytes by where its zeros stand, whatever
// share of the text is ASCII: an even length, no U+0000 unit before the end
// (a code page's bytes hold none but a stray NUL) and, in one order, zero
// bytes in the high byte of at least four units and of at least twice as
// many units as hold one in the low byte. A low-byte zero of a letter whose
// unit ends in 00 is not counted against the order: the scripts whose
// blocks start at such units (U+3000 and on: kana, CJK, Hangul, full-width
// forms) and the second half of a surrogate pair (an emoji's). Where every
// zero counted favours one order, that order is taken; else where the
// letters' zeros set aside do, little-endian first. Where the zeros fit
// neither order the form is unclear, and the text is taken as the bytes it
// is.
static const DWORD kUtf16Zeros = 4;

// A unit U+xx00 (its high byte high, the unit before's highBefore) that is
// a letter of such a script or completes a surrogate pair.
static BOOL LetterAtZeroLow(BYTE high, BYTE highBefore)
{
    if (high >= 0xDC && high <= 0xDF)
        return highBefore >= 0xD8 && highBefore <= 0xDB;
    return (high >= 0x30 && high <= 0x9F) || (high >= 0xAC && high <= 0xD7) || high >= 0xF9;
}

// What the units' zeros say, for both orders at once: the zeros in the first
// byte of a unit are the low-byte zeros of little-endian and the high-byte
// zeros of big-endian.
struct UnitZeros {
    DWORD first, second;              // units whose first, second byte alone is zero
    DWORD firstOther, secondOther;    // those of them that are no letter at U+xx00
    BOOL innerNul;                    // a U+0000 unit before the last
};

// The unit at p + at, of size bytes.
static void CountUnitZeros(const BYTE* p, DWORD at, DWORD size, UnitZeros* z)
{
    BYTE a = p[at], b = p[at + 1];
    BYTE aBefore = at >= 2 ? p[at - 2] : 0, bBefore = at >= 2 ? p[at - 1] : 0;
    if (a == 0 && b == 0) {
        z->innerNul = z->innerNul || at + 2 < size;
    } else if (a == 0) {
        z->first++;
        z->firstOther += LetterAtZeroLow(b, bBefore) ? 0 : 1;
    } else if (b == 0) {
        z->second++;
        z->secondOther += LetterAtZeroLow(a, aBefore) ? 0 : 1;
    }
}

// Zeros in high bytes that plainly outnumber those in low ones (a count is
// of units, at most half a DWORD's range: twice it fits).
static BOOL Favoured(DWORD high, DWORD low)
{
    return high >= kUtf16Zeros && high >= 2 * low;
}

static int Utf16WithoutMark(const BYTE* p, DWORD size)
{
    if (size < 2 * kUtf16Zeros || size % 2 != 0)
        return kFormBytes;
    UnitZeros z = {0, 0, 0, 0, FALSE};
    DWORD at = 0;
    // Four bytes a step: a word without a zero byte (all of a plain page)
    // counts nothing and is passed at once.
    for (; size - at > 4 && !z.innerNul; at += 4) {
        DWORD word;
        CopyMemory(&word, p + at, sizeof(word));
        if (((word - 0x01010101) & ~word & 0x80808080) == 0)
            continue;
        CountUnitZeros(p, at, size, &z);
        CountUnitZeros(p, at + 2, size, &z);
    }
    for (; at < size && !z.innerNul; at += 2)
        CountUnitZeros(p, at, size, &z);
    if (z.innerNul)
        return kFormBytes;
    // Little-endian's high bytes are the second of each unit.
    if (Favoured(z.second, z.first))
        return kFormUtf16LE;
    if (Favoured(z.first, z.second))
        return kFormUtf16BE;
    if (Favoured(z.second, z.firstOther))
        return kFormUtf16LE;
    if (Favoured(z.first, z.secondOther))
        return kFormUtf16BE;
    return kFormBytes;
}

// Whether the bytes hold a zero byte, four bytes a step (msvcrt's memchr
// goes one at a time).
static BOOL HoldsZero(const BYTE* p, DWORD size)
{
    DWORD at = 0;
    for (; size - at >= 4; at += 4) {
        DWORD word;
        CopyMemory(&word, p + at, sizeof(word));
        if (((word - 0x01010101) & ~word & 0x80808080) != 0)
            return TRUE;
    }
    for (; at < size; at++) {
        if (p[at] == 0)
            return TRUE;
    }
    return FALSE;
}

// How the editor saved the file, decided once from its bytes: by a mark; by
// the zeros of UTF-16 without one; by valid UTF-8 with a multi-byte
// sequence, unless the host's own text was such UTF-8 (its bytes are its
// own) and the module did not write UTF-8; or as the bytes they are. *skip
// is the mark's length; *zeroFree is TRUE where the bytes without a mark
// were all looked at and hold no zero byte.
static int SavedForm(const BYTE* p, DWORD size, const TextOrigin* origin, DWORD* skip, BOOL* zeroFree)
{
    *skip = 0;
    *zeroFree = FALSE;
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        *skip = 3;
        return kFormUtf8;
    }
    // UTF-32's marks begin as UTF-16 LE's: they are looked for first.
    if (size >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) {
        *skip = 4;
        return kFormUtf32LE;
    }
    if (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) {
        *skip = 4;
        return kFormUtf32BE;
    }
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        *skip = 2;
        return kFormUtf16LE;
    }
    if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        *skip = 2;
        return kFormUtf16BE;
    }
    // One pass tells valid UTF-8 and whether it holds a zero byte (a pass
    // that stopped at a byte that is no UTF-8, a code page's letter, is
    // followed by a look for one alone); UTF-16, which holds at least four,
    // is looked for only where it may be.
    BOOL multibyte;
    BOOL valid = ScanUtf8(p, p + size, &multibyte, zeroFree);
    if (!valid)
        *zeroFree = !HoldsZero(p, size);
    int wide = *zeroFree ? kFormBytes : Utf16WithoutMark(p, size);
    if (wide != kFormBytes)
        return wide;
    if (origin->hostTextUtf8 && !origin->wroteUtf8)
        return kFormBytes;
    return valid && multibyte ? kFormUtf8 : kFormBytes;
}

char* HostTextFromFile(char* bytes, DWORD size, const TextOrigin* origin, BOOL* whole)
{
    BYTE* p = (BYTE*)bytes;
    DWORD skip;
    BOOL zeroFree;
    int form = SavedForm(p, size, origin, &skip, &zeroFree);
    if (form == kFormBytes) {
        bytes[size] = '\0';  // the host's text ends at its first NUL, as stored
        *whole = zeroFree;
        return bytes;
    }
    // A host whose own text is UTF-8 gets UTF-8, in whatever form the editor
    // saved it; any other host its code page.
    BOOL toUtf8 = origin->hostTextUtf8;
    char* text = NULL;
    DWORD units = 0;
    WCHAR* wide = NULL;
    if (form == kFormUtf8) {
        // Without a mark, the bytes were found valid to be taken for UTF-8.
        wide = WideFromUtf8(p + skip, size - skip, skip == 0, &units);
        // The file's bytes go before the host's text is made: the peak is
        // the text in UTF-16 and in the code page.
        FreeBlock(bytes);
        bytes = NULL;
    } else if (form == kFormUtf32LE || form == kFormUtf32BE) {
        wide = WideFromUtf32InPlace(p + skip, size - skip, form == kFormUtf32BE, &units);
    } else {
        wide = WideInPlace(p + skip, size - skip, form == kFormUtf16BE, &units);
    }
    // UTF-8 without a zero byte decodes to no U+0000: nothing to look for.
    *whole = TRUE;
    for (DWORD i = 0; !zeroFree && wide != NULL && i < units && *whole; i++) {
        if (wide[i] == 0)
            *whole = FALSE;
    }
    if (wide != NULL)
        text = toUtf8 ? Utf8FromWide(wide, units) : HostTextFromWide(wide, units);
    if (bytes == NULL)
        FreeBlock(wide);  // its own block; else it lies in the file's bytes
    FreeBlock(bytes);
    return text;
}

// The encoding a page declares, read as browsers read it: the HTML
// standard's prescan of the first 1,024 bytes for a meta element. Comments
// and other tags are passed by; <meta followed by a space or "/" is read
// attribute by attribute, the first of each name alone counting; "charset"
// names the encoding, and "content" does only beside
// http-equiv="content-type". A label the Encoding Standard does not know is
// passed by; the first declaration it knows ends the scan. Anything cut
// off at the end of the bytes declares nothing.
enum { kDeclaresNothing, kDeclaresUtf8, kDeclaresOther };

// The Encoding Standard's labels. A meta element's UTF-16 is UTF-8: the
// page's bytes are ASCII-compatible, or it could not have been read.
static const char kUtf8Labels[] =
    "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8 "
    "unicodefffe utf-16be csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le";
static const char kOtherLabels[] =
    "866 cp866 csibm866 ibm866 "
    "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2 "
    "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3 "
    "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4 "
    "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988 "
    "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
    "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987 "
    "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
    "iso_8859-7:1987 sun_eu_greek "
    "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
    "iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical "
    "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6 "
    "iso-8859-13 iso8859-13 iso885913 iso-8859-14 iso8859-14 iso885914 "
    "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9 iso-8859-16 "
    "cskoi8r koi koi8 koi8-r koi8_r koi8-ru koi8-u "
    "csmacintosh mac macintosh x-mac-roman x-mac-cyrillic x-mac-ukrainian "
    "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874 "
    "cp1250 windows-1250 x-cp1250 cp1251 windows-1251 x-cp1251 "
    "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
    "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252 "
    "cp1253 windows-1253 x-cp1253 "
    "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
    "windows-1254 x-cp1254 "
    "cp1255 windows-1255 x-cp1255 cp1256 windows-1256 x-cp1256 cp1257 windows-1257 x-cp1257 "
    "cp1258 windows-1258 x-cp1258 "
    "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030 "
    "big5 big5-hkscs cn-big5 csbig5 x-x-big5 "
    "cseucpkdfmtjapanese euc-jp x-euc-jp csiso2022jp iso-2022-jp "
    "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis "
    "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949 "
    "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement x-user-defined";

static BOOL IsPrescanSpace(char c)
{
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

static char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

static BOOL IsAsciiLetter(char c)
{
    return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z';
}

// A run of the page's bytes: a name or a value read in place.
struct ByteSpan {
    const char* p;
    DWORD n;
};

// The span is the word (lowercase ASCII), ASCII letters of any case.
static BOOL SpanIs(ByteSpan s, const char* word, DWORD length)
{
    if (s.n != length)
        return FALSE;
    for (DWORD i = 0; i < length; i++) {
        if (AsciiLower(s.p[i]) != word[i])
            return FALSE;
    }
    return TRUE;
}

static BOOL InLabels(ByteSpan label, const char* labels)
{
    for (const char* p = labels; *p != '\0';) {
        const char* end = p;
        while (*end != '\0' && *end != ' ')
            end++;
        if (SpanIs(label, p, (DWORD)(end - p)))
            return TRUE;
        p = *end == ' ' ? end + 1 : end;
    }
    return FALSE;
}

// The Encoding Standard's "get an encoding": the label without the spaces
// around it. kDeclaresNothing for a label it does not know.
static int LabelKind(ByteSpan label)
{
    while (label.n > 0 && IsPrescanSpace(label.p[0])) {
        label.p++;
        label.n--;
    }
    while (label.n > 0 && IsPrescanSpace(label.p[label.n - 1]))
        label.n--;
    if (InLabels(label, kUtf8Labels))
        return kDeclaresUtf8;
    return InLabels(label, kOtherLabels) ? kDeclaresOther : kDeclaresNothing;
}

// The encoding in a content attribute's value: the first "charset" followed
// by "=" (spaces around it allowed), its value quoted or up to a space or
// ";". A quote left open, or no such charset, gives nothing.
static int CharsetInContent(ByteSpan content)
{
    const char* end = content.p + content.n;
    for (const char* p = content.p; p + 7 <= end; p++) {
        ByteSpan word = {p, 7};
        if (!SpanIs(word, "charset", 7))
            continue;
        const char* at = p + 7;
        while (at < end && IsPrescanSpace(*at))
            at++;
        if (at >= end || *at != '=') {
            p = at - 1;  // looked for again from the byte that was no "="
            continue;
        }
        at++;
        while (at < end && IsPrescanSpace(*at))
            at++;
        if (at >= end)
            return kDeclaresNothing;
        ByteSpan value = {at, 0};
        if (*at == '"' || *at == '\'') {
            const char* close = at + 1;
            while (close < end && *close != *at)
                close++;
            if (close >= end)
                return kDeclaresNothing;
            value.p = at + 1;
            value.n = (DWORD)(close - value.p);
        } else {
            while (at + value.n < end && !IsPrescanSpace(at[value.n]) && at[value.n] != ';')
                value.n++;
        }
        return LabelKind(value);
    }
    return kDeclaresNothing;
}

// The standard's "get an attribute" from *at: kAttribute with its name and
// value (quotes taken off), *at past it; kNoAttribute at the tag's ">"; or
// kRanOut where the bytes end first.
enum { kAttribute, kNoAttribute, kRanOut };
static int GetAttribute(const char** at, const char* end, ByteSpan* name, ByteSpan* value)
{
    const char* p = *at;
    while (p < end && (IsPrescanSpace(*p) || *p == '/'))
        p++;
    if (p >= end)
        return kRanOut;
    if (*p == '>') {
        *at = p;
        return kNoAttribute;
    }
    name->p = p;
    name->n = 0;
    value->p = p;
    value->n = 0;
    // The name: up to "=" (a leading "=" is part of it), a space, "/" or ">".
    for (;; p++) {
        if (p >= end)
            return kRanOut;
        if (*p == '=' && name->n > 0)
            break;
        if (*p == '/' || *p == '>') {
            *at = p;
            return kAttribute;
        }
        if (IsPrescanSpace(*p)) {
            while (p < end && IsPrescanSpace(*p))
                p++;
            if (p >= end)
                return kRanOut;
            if (*p != '=') {
                *at = p;
                return kAttribute;
            }
            break;
        }
        name->n++;
    }
    p++;
    while (p < end && IsPrescanSpace(*p))
        p++;
    if (p >= end)
        return kRanOut;
    if (*p == '"' || *p == '\'') {
        const char* close = p + 1;
        while (close < end && *close != *p)
            close++;
        if (close >= end)
            return kRanOut;
        value->p = p + 1;
        value->n = (DWORD)(close - value->p);
        *at = close + 1;
        return kAttribute;
    }
    value->p = p;
    while (p < end && !IsPrescanSpace(*p) && *p != '>')
        p++;
    if (p >= end)
        return kRanOut;
    value->n = (DWORD)(p - value->p);
    *at = p;
    return kAttribute;
}

// A meta element's attributes from *at to its ">": what it declares, *at
// left at the ">". The first attribute of each name alone counts.
static int MetaDeclares(const char** at, const char* end, BOOL* ranOut)
{
    BOOL sawHttpEquiv = FALSE, sawContent = FALSE, sawCharset = FALSE, gotPragma = FALSE;
    int needPragma = -1;  // not yet known
    int charset = -1;     // none yet
    ByteSpan name, value;
    int got;
    while ((got = GetAttribute(at, end, &name, &value)) == kAttribute) {
        if (SpanIs(name, "http-equiv", 10) && !sawHttpEquiv) {
            sawHttpEquiv = TRUE;
            gotPragma = SpanIs(value, "content-type", 12);
        } else if (SpanIs(name, "content", 7) && !sawContent) {
            sawContent = TRUE;
            int found = CharsetInContent(value);
            if (found != kDeclaresNothing && charset == -1) {
                charset = found;
                needPragma = TRUE;
            }
        } else if (SpanIs(name, "charset", 7) && !sawCharset) {
            sawCharset = TRUE;
            charset = LabelKind(value);
            needPragma = FALSE;
        }
    }
    *ranOut = got == kRanOut;
    if (*ranOut || needPragma == -1 || (needPragma && !gotPragma) || charset == -1)
        return kDeclaresNothing;
    return charset;
}

// The bytes at p begin with word (lowercase ASCII), in any case.
static BOOL StartsAscii(const char* p, const char* end, const char* word)
{
    for (; *word != '\0'; p++, word++) {
        if (p >= end || AsciiLower(*p) != *word)
            return FALSE;
    }
    return TRUE;
}

static int DeclaredEncoding(const char* text, DWORD length)
{
    const char* end = text + (length < 1024 ? length : 1024);
    for (const char* p = text; p < end; p++) {
        if (*p != '<')
            continue;
        const char* at = p;
        if (StartsAscii(p, end, "<!--")) {
            // To the first ">" that ends a "-->" after the "<".
            at = p + 4;
            while (at < end && !(*at == '>' && at[-1] == '-' && at[-2] == '-'))
                at++;
        } else if (StartsAscii(p, end, "<meta") && p + 5 < end && (IsPrescanSpace(p[5]) || p[5] == '/')) {
            at = p + 6;
            BOOL ranOut;
            int declared = MetaDeclares(&at, end, &ranOut);
            if (ranOut)
                return kDeclaresNothing;
            if (declared != kDeclaresNothing)
                return declared;
        } else if (p + 1 < end && (IsAsciiLetter(p[1]) || (p[1] == '/' && p + 2 < end && IsAsciiLetter(p[2])))) {
            // Another tag (<metadata> among them): its name, then its
            // attributes, read to be passed by.
            at = p + 1;
            while (at < end && !IsPrescanSpace(*at) && *at != '>')
                at++;
            ByteSpan name, value;
            int got;
            while ((got = GetAttribute(&at, end, &name, &value)) == kAttribute)
                ;
            if (got == kRanOut)
                return kDeclaresNothing;
        } else if (p + 1 < end && (p[1] == '!' || p[1] == '/' || p[1] == '?')) {
            while (at < end && *at != '>')
                at++;
        }
        if (at >= end)
            return kDeclaresNothing;
        p = at;
    }
    return kDeclaresNothing;
}

BOOL IsUtf8Page(const char* text, DWORD length)
{
    BOOL multibyte = FALSE, zeroFree;
    if (!ScanUtf8((const BYTE*)text, (const BYTE*)text + length, &multibyte, &zeroFree))
        return FALSE;
    return multibyte || DeclaredEncoding(text, length) == kDeclaresUtf8;
}

BYTE* Utf8WithMark(const char* text, DWORD length, DWORD* size)
{
    *size = 0;
    if (length > MAXDWORD - sizeof(kUtf8Mark))
        return NULL;
    BYTE* bytes = (BYTE*)AllocBlock(sizeof(kUtf8Mark) + (SIZE_T)length);
    if (bytes == NULL)
        return NULL;
    CopyMemory(bytes, kUtf8Mark, sizeof(kUtf8Mark));
    CopyMemory(bytes + sizeof(kUtf8Mark), text, length);
    *size = sizeof(kUtf8Mark) + length;
    return bytes;
}

BYTE* FileBytesInUtf8(const char* text, DWORD length, DWORD* size)
{
    *size = 0;
    WCHAR* wide = NULL;
    BYTE* bytes = NULL;
    int units = 0, utf8 = 0;
    if (length > 0x7FFFFFFF / sizeof(WCHAR))
        goto out;
    if (length > 0) {
        units = MultiByteToWideChar(CP_ACP, 0, text, (int)length, NULL, 0);
        if (units <= 0 || (DWORD)units > length)
            goto out;
        wide = (WCHAR*)AllocBlock((SIZE_T)units * sizeof(WCHAR));
        if (wide == NULL || MultiByteToWideChar(CP_ACP, 0, text, (int)length, wide, units) != units)
            goto out;
        // At most three bytes for each unit: a pair's four are two units'.
        utf8 = WideCharToMultiByte(CP_UTF8, 0, wide, units, NULL, 0, NULL, NULL);
        if (utf8 <= 0 || (DWORD)utf8 > (DWORD)units * 3)
            goto out;
    }
    bytes = (BYTE*)AllocBlock(sizeof(kUtf8Mark) + (SIZE_T)utf8);
    if (bytes == NULL)
        goto out;
    CopyMemory(bytes, kUtf8Mark, sizeof(kUtf8Mark));
    if (utf8 > 0 &&
        WideCharToMultiByte(CP_UTF8, 0, wide, units, (char*)bytes + sizeof(kUtf8Mark), utf8, NULL, NULL) != utf8) {
        FreeBlock(bytes);
        bytes = NULL;
        goto out;
    }
    *size = sizeof(kUtf8Mark) + (DWORD)utf8;

out:
    FreeBlock(wide);
    return bytes;
}

static const WCHAR kEncodingNotStarted[] = L"Scrivlet was not started.";
static const WCHAR kEncodingTakes[] = L"It takes \"UTF-8\" or \"ANSI\".";

BOOL ReadEditorEncoding(int* encoding)
{
    *encoding = kEncodingUnset;
    BOOL known = TRUE;
    WCHAR* value = NULL;
    WCHAR* text = NULL;
    SIZE_T length;
    if (!ReadEditorEncodingText(&value)) {
        WCHAR unreadable[160];
        StringCchPrintfW(unreadable, ARRAYSIZE(unreadable), L"%s\n\nEditorEncoding in the settings could not be read. %s",
                         kEncodingNotStarted, kEncodingTakes);  // fits: fixed texts
        MessageBoxW(NULL, unreadable, NULL, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    if (value == NULL)
        goto out;
    if (SameAsciiText(value, L"ANSI")) {
        *encoding = kEncodingAnsi;
        goto out;
    }
    if (SameAsciiText(value, L"UTF-8") || SameAsciiText(value, L"UTF8")) {
        *encoding = kEncodingUtf8;
        goto out;
    }
    // The value named whole, however long: its box is sized to it.
    known = FALSE;
    length = (SIZE_T)lstrlenW(value) + 160;
    text = (WCHAR*)AllocBlock(length * sizeof(WCHAR));
    if (text != NULL && FAILED(StringCchPrintfW(text, length, L"%s\n\nEditorEncoding in the settings is \"%s\". %s",
                                                kEncodingNotStarted, value, kEncodingTakes))) {
        FreeBlock(text);
        text = NULL;
    }
    MessageBoxW(NULL, text != NULL ? text : kEncodingNotStarted, NULL, MB_OK | MB_ICONERROR);

out:
    FreeBlock(text);
    FreeBlock(value);
    return known;
}
