#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vs {

// Bytes from the operating system's CSPRNG; throws when it cannot deliver.
std::string randomBytes(std::size_t n);
// Random (version 4) UUID text: 122 random bits, so identifiers cannot be guessed.
std::string newUuid();
// 256-bit session token, base64url without padding.
std::string newToken();
std::string sha256Hex(std::string_view data);
std::string base64Url(std::string_view bytes);

std::int64_t nowMs();
// UTC ISO 8601 with milliseconds, e.g. 2025-01-02T03:04:05.123Z (sorts as text).
std::string isoFromMs(std::int64_t ms);
std::string nowIso();

std::string toLower(std::string_view s);
std::string trim(std::string_view s);
std::string htmlEscape(std::string_view s);
std::string slugify(std::string_view s);
bool isValidEmail(std::string_view s);
bool isValidUtf8(std::string_view s);
// The longest prefix of at most `maxBytes` bytes that does not cut a UTF-8 character in two.
std::string utf8Prefix(std::string_view s, std::size_t maxBytes);

}  // namespace vs
