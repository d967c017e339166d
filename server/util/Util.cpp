/*
 * Small helpers built on OpenSSL and the C library. Random bytes feed newUuid and newToken,
 * sha256Hex hashes data, and nowMs with isoFromMs gives UTC times. The remaining functions check
 * or reshape text: isValidEmail relies on isValidUtf8, and utf8Prefix shortens text without
 * splitting a character.
 */
#include "util/Util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vs {

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // A request for zero bytes skips the generator and returns an empty string.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("random number generator failed");
    return out;
}

std::string newUuid() {
    auto b = randomBytes(16);
    // The high nibble of byte 6 becomes 4, marking version 4, and the top two bits of byte 8
    // become 10 for the variant, which leaves 122 random bits.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    static const char *hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 grouping of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        auto c = static_cast<unsigned char>(b[i]);
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

std::string base64Url(std::string_view bytes) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Each full group of 3 bytes becomes 4 characters of 6 bits each.
    while (i + 3 <= bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
        i += 3;
    }
    // No '=' padding is added: 1 leftover byte gives 2 characters and 2 leftover bytes give 3. For
    // 32 bytes that is 10 groups plus 2 characters, 43 in all.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string newToken() { return base64Url(randomBytes(32)); }

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    static const char *hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xF];
    }
    return out;
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoFromMs(std::int64_t ms) {
    // gmtime_r breaks the whole seconds into UTC fields, and the milliseconds are added back from
    // the remainder.
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string nowIso() { return isoFromMs(nowMs()); }

std::string toLower(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are left as they are.
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Quotes are escaped as well, so the result fits inside quoted attribute values as well as element
// text.
std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string slugify(std::string_view s) {
    std::string out;
    bool dash = false;
    for (char c : s) {
        char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
            // A run of other characters becomes one dash, and only between kept characters: "
            // Hello, World! " gives "hello-world".
            if (dash && !out.empty()) out += '-';
            out += l;
            dash = false;
        } else {
            dash = true;
        }
        // The slug is capped at 48 characters.
        if (out.size() >= 48) break;
    }
    // Text with no ASCII letter or digit falls back to "workspace".
    return out.empty() ? std::string("workspace") : out;
}

bool isValidEmail(std::string_view s) {
    // An address is text: valid UTF-8 without control characters, not just any bytes.
    if (s.empty() || s.size() > 254 || !isValidUtf8(s)) return false;
    auto at = s.find('@');
    // The address needs exactly one '@', with at least one byte before it.
    if (at == std::string_view::npos || at == 0 || s.find('@', at + 1) != std::string_view::npos) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Space, ASCII control characters and DEL are refused anywhere in the address.
        if (c <= 0x20 || c == 0x7F) return false;
        // U+0080..U+009F (C1 controls) are 0xC2 0x80..0x9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    auto domain = s.substr(at + 1);
    auto dot = domain.rfind('.');
    // The domain needs a dot that is neither its first nor its last character: "b.c" passes, while
    // ".c" and "b." fail.
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        // A lead byte must be followed by n more bytes, all within s.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms are rejected (0xC0 0x80 decodes to 0, below the minimum 0x80), as are
        // values above U+10FFFF and surrogate halves. Example: 0xC3 0xA9 decodes to (0x03 << 6) |
        // 0x29 = 0xE9.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string utf8Prefix(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    std::size_t n = maxBytes;
    // s[n] is the first byte left out: when it continues a character, leave that whole character out.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    // Example: "aé" (0x61 0xC3 0xA9) with maxBytes 2 backs off from the continuation byte 0xA9 to
    // n = 1 and returns "a".
    return std::string(s.substr(0, n));
}

}  // namespace vs
