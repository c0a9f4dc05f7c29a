// Base64 (standard alphabet, '=' padding, no line breaks), published as the
// things of "##b64_encode_nonl##" and "##b64_unencode_nonl##".
#include <cstring>

#include "internal/files_internal.h"
#include "zolt/sched.h"

namespace zolt {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character, -1 for any other.
int digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A new buffer of `size` bytes and a NUL after them.
char* new_buffer(size_t size) {
    return static_cast<char*>(sysmem_newptr(static_cast<long>(size + 1)));
}

bool encode(const unsigned char* in, size_t n, char** out, int64_t* out_length) {
    // Rounds up to whole groups of three bytes, four characters each: 4 bytes give (4 + 2) / 3 * 4
    // = 8, and empty input gives 0.
    size_t size = (n + 2) / 3 * 4;
    char* buf = new_buffer(size);
    if (!buf) return false;
    char* o = buf;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Each byte is widened before its shift, and v stays within 24 bits, so the top index
        // needs no mask.
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x4D makes
    // v 0x4D0000, whose first two indexes are 19 and 16, giving "TQ==".
    if (i < n) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < n) v |= uint32_t{in[i + 1]} << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *out = buf;
    *out_length = static_cast<int64_t>(size);
    return true;
}

// Only the text encode makes is taken: so every text decodes one way.
bool decode(const unsigned char* in, size_t n, char** out, int64_t* out_length) {
    // Empty text passes and decodes to zero bytes.
    if (n % 4 != 0) return false;
    size_t pad = 0;
    // At most two '=' are counted; with three, as in "A===", the first one reaches digit and is
    // refused.
    if (n > 0 && in[n - 1] == '=') pad = n > 1 && in[n - 2] == '=' ? 2 : 1;
    size_t size = n / 4 * 3 - pad;
    char* buf = new_buffer(size);
    if (!buf) return false;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 4) {
        bool last = i + 4 == n;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Only the counted '=' at the end of the last group stand for zero bits; anywhere else
            // '=' fails like any foreign character.
            bool padding = last && k >= 4 - pad;
            int d = padding ? 0 : digit(in[i + k]);
            if (d < 0) {
                sysmem_freeptr(buf);
                return false;
            }
            v = (v << 6) | static_cast<uint32_t>(d);
        }
        // Bits that padding leaves over must be zero.
        if (last && ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF)))) {
            // "TR==" gives v = 0x4D1000, whose low 16 bits aren't zero, so it is refused; "TQ=="
            // gives 0x4D0000 and passes.
            sysmem_freeptr(buf);
            return false;
        }
        unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v)};
        // The last group yields 3 - pad bytes, so the copies add up to exactly `size`.
        size_t take = last ? 3 - pad : 3;
        std::memcpy(buf + o, bytes, take);
        o += take;
    }
    *out = buf;
    *out_length = static_cast<int64_t>(size);
    return true;
}

struct Base64 : Object {
    bool decodes = false;
};

// On failure the outputs stay null and 0, since encode and decode set them only on success.
// ERR_GENERIC stands for malformed text as well as for a failed allocation.
Err base64_run(Base64* x, const char* in, int64_t length, char** out, int64_t* out_length) {
    if (!out || !out_length) return ERR_INVALID_PTR;
    *out = nullptr;
    *out_length = 0;
    if (length < 0 || (!in && length > 0)) return ERR_INVALID_PTR;
    auto* bytes = reinterpret_cast<const unsigned char*>(in);
    auto n = static_cast<size_t>(length);
    bool ok = x->decodes ? decode(bytes, n, out, out_length) : encode(bytes, n, out, out_length);
    return ok ? ERR_NONE : ERR_GENERIC;
}

}  // namespace

namespace detail {

void register_base64_objects() {
    Class* c = class_new<Base64>("base64", static_cast<Object* (*)()>(nullptr),
                                 static_cast<void (*)(Base64*)>(nullptr));
    if (!c) return;
    class_addmethod(c, "run", base64_run, ArgKind::Cant);
    class_register(ns_nobox(), c);
    // They live as long as the process, as their symbols do.
    for (bool decodes : {false, true}) {
        auto* x = static_cast<Base64*>(object_alloc(c));
        // If the second allocation fails, the encoder is already published and stays so.
        if (!x) return;
        x->decodes = decodes;
        gensym(decodes ? "##b64_unencode_nonl##" : "##b64_encode_nonl##")->s_thing = x;
    }
}

}  // namespace detail
}  // namespace zolt
