/*
 * Handles accounts and sessions. There is registration by HTML form or JSON, and sign-in by
 * six-digit codes printed to the server console. There are also profile and avatar edits and
 * logout. request-otp stores only a hash of the code per email address. verify-otp checks it,
 * counts failures on the stored row and, on success, stores the hash of a new bearer token as a
 * session. Both endpoints share one SignInThrottle, so the limits apply across them for the life
 * of the registered routes.
 */
#include "api/Api.h"
#include "api/Records.h"
#include "util/RateLimiter.h"
#include "util/Util.h"

#include <iostream>
#include <memory>

namespace vs::api {

namespace {

// Binds the code to the address, so the same code under another address gives a different hash.
// Only this hash is stored.
std::string otpHash(const std::string &email, const std::string &code) { return sha256Hex(email + "\n" + code); }

// 4294000000 is 4294 × 10^6, the largest multiple of 10^6 below 2^32 (4294967296). Values under it
// spread evenly over v % 1000000, and the 967296 higher values, about 0.02%, are drawn again.
std::string randomCode() {
    // Rejection sampling keeps all 10^6 codes equally likely.
    for (;;) {
        auto b = randomBytes(4);
        std::uint32_t v = (static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16) |
                          (static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8) |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
        if (v >= 4294000000u) continue;
        char buf[8];
        // Zero-padded to six digits, e.g. 4273 becomes "004273".
        std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
        return buf;
    }
}

// With done set, shows the message as a confirmation. Otherwise it shows the form refilled with
// the escaped name and email, plus the message as an error when it is not empty.
std::string registerPage(const std::string &message, const std::string &name, const std::string &email, bool done) {
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Create your Velmora account</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body{font-family:sans-serif;background:#f3f4f6;display:flex;justify-content:center;padding-top:8vh}
form,div.card{background:#fff;padding:32px;border-radius:12px;box-shadow:0 2px 12px rgba(0,0,0,.08);width:340px}
label{display:block;margin:12px 0 4px;font-size:14px}input{width:100%;padding:8px;box-sizing:border-box;font-size:15px}
button{margin-top:20px;width:100%;padding:10px;background:#3B82F6;color:#fff;border:0;border-radius:8px;font-size:15px}
p.msg{color:#b91c1c}p.ok{color:#047857}</style></head><body>)";
    if (done) {
        html += "<div class=\"card\"><h1>Account created</h1><p class=\"ok\">" + htmlEscape(message) +
                "</p><p>Return to Velmora and sign in with this address; the sign-in code appears in the "
                "server's console.</p></div>";
    } else {
        html += "<form method=\"post\" action=\"/auth/register\"><h1>Create your account</h1>";
        if (!message.empty()) html += "<p class=\"msg\">" + htmlEscape(message) + "</p>";
        html += "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" required maxlength=\"100\" value=\"" +
                htmlEscape(name) +
                "\"><label for=\"email\">Email address</label><input id=\"email\" name=\"email\" type=\"email\" "
                "required maxlength=\"254\" value=\"" +
                htmlEscape(email) + "\"><button type=\"submit\">Create account</button></form>";
    }
    html += "</body></html>";
    return html;
}

void sendHtml(http::Response &res, int status, std::string html) {
    res.status = status;
    res.contentType = "text/html; charset=utf-8";
    res.body = std::move(html);
}

// Sign-in codes are six digits: what keeps them from being guessed is how few tries anyone gets. A code
// allows a few attempts; codes per e-mail address and per client are limited, and so are a client's
// failed attempts across all addresses.
struct SignInThrottle {
    RateLimiter codesPerAddress{10, std::chrono::seconds(30)};
    RateLimiter codesPerClient{60, std::chrono::seconds(1)};
    RateLimiter failuresPerClient{20, std::chrono::seconds(6)};
};

// The 429 text carries the wait that this limiter reports for this key.
[[noreturn]] void tooMany(const std::string &what, RateLimiter &limiter, const std::string &key) {
    throw ApiError(429, what + "; try again in " + std::to_string(limiter.retryAfterSeconds(key)) + " seconds");
}

// Drops the first seven characters, the length of "Bearer ", and trims the rest. A header of seven
// characters or fewer yields an empty string.
std::string sessionTokenOf(const http::Request &req) {
    std::string h = req.header("authorization");
    return h.size() > 7 ? trim(h.substr(7)) : std::string();
}

}  // namespace

// Runs in the caller's transaction. Any invitation rows for this email address that have no user
// yet become active memberships of the new user.
std::string createUser(Context &ctx, const std::string &email, const std::string &name) {
    std::string id = newUuid();
    std::string now = nowIso();
    ctx.db.exec("INSERT INTO users (id, email, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?)", id, email, name,
                now, now);
    // Invitations sent before the account existed become memberships now.
    ctx.db.exec("UPDATE members SET user_id = ?, status = 'active', joined_at = ? WHERE email = ? AND user_id IS NULL",
                id, now, email);
    return id;
}

void registerAuthRoutes(http::Router &router, Context &ctx) {
    // Shared by the two sign-in closures through shared_ptr, so it lives as long as the routes do.
    auto throttle = std::make_shared<SignInThrottle>();
    router.add("POST", "/api/v1/auth/request-otp/", http::BodyCap::Small, [&ctx, throttle](http::Request &req, http::Response &res) {
        Body body(req);
        // Lower-cased and trimmed so the limiter keys, stored row and hash all use the same form
        // of the address.
        std::string email = toLower(trim(body.requiredString("email", 254)));
        if (!isValidEmail(email)) throw ApiError(400, "Enter a valid email address");
        // An unknown address is refused before either limiter is charged.
        if (!ctx.db.queryOne("SELECT id FROM users WHERE email = ?", email))
            throw ApiError(400, "No account found for " + email + ". Register first.");
        // The client limit is tried first; when it refuses, the per-address limit is not charged.
        if (!throttle->codesPerClient.take(req.remoteAddress))
            tooMany("Too many sign-in codes requested from this client", throttle->codesPerClient, req.remoteAddress);
        if (!throttle->codesPerAddress.take(email))
            tooMany("Too many sign-in codes requested for " + email, throttle->codesPerAddress, email);
        // A configured fixed code replaces the random one for every address.
        std::string code = ctx.config.fixedOtp ? *ctx.config.fixedOtp : randomCode();
        std::int64_t now = nowMs();
        // Example: with otpTtlSeconds 600 the code expires 600,000 ms from now. A code still in
        // force with 2 failures keeps attempts = 2 after this upsert.
        std::int64_t expires = now + static_cast<std::int64_t>(ctx.config.otpTtlSeconds) * 1000;
        // A new request replaces any earlier code, but the failed attempts of a code still in force carry
        // over: asking again must not buy more guesses.
        ctx.db.exec("INSERT INTO otp_codes (email, code_hash, expires_at, attempts) VALUES (?1, ?2, ?3, 0) "
                    "ON CONFLICT(email) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, "
                    "attempts = CASE WHEN otp_codes.expires_at >= ?4 THEN otp_codes.attempts ELSE 0 END",
                    email, otpHash(email, code), expires, now);
        // This console line is the only way the code reaches the user.
        std::cout << "OTP for " << email << ": " << code << std::endl;
        sendData(res, Json::object({{"message", "A sign-in code was sent to " + email}}));
    });

    router.add("POST", "/api/v1/auth/verify-otp/", http::BodyCap::Small, [&ctx, throttle](http::Request &req, http::Response &res) {
        Body body(req);
        std::string email = toLower(trim(body.requiredString("email", 254)));
        std::string otp = trim(body.requiredString("otp", 64));
        const std::string &client = req.remoteAddress;
        // Only checks the limit here; failures are charged in the catch below.
        if (throttle->failuresPerClient.exhausted(client))
            tooMany("Too many failed sign-in attempts from this client", throttle->failuresPerClient, client);
        std::string token;
        std::string userId;
        // Every ApiError inside, whether missing, expired, wrong code or vanished user, charges
        // one failure to the client address.
        try {
            Tx tx(ctx.db);
            auto row = ctx.db.queryOne("SELECT code_hash, expires_at, attempts FROM otp_codes WHERE email = ?", email);
            if (!row) throw ApiError(400, "No sign-in code was requested for this address");
            // The expired row is deleted and committed before throwing, so the deletion is kept.
            if (nowMs() > row->integer(1)) {
                ctx.db.exec("DELETE FROM otp_codes WHERE email = ?", email);
                tx.commit();
                throw ApiError(400, "The code has expired; request a new one");
            }
            // Example: with otpMaxAttempts 5 and 4 attempts stored, this try makes 5, leaves 0 and
            // deletes the code. Fewer attempts just store the new count.
            if (otpHash(email, otp) != row->str(0)) {
                std::int64_t attempts = row->integer(2) + 1;
                std::int64_t left = ctx.config.otpMaxAttempts - attempts;
                if (left <= 0) ctx.db.exec("DELETE FROM otp_codes WHERE email = ?", email);
                else ctx.db.exec("UPDATE otp_codes SET attempts = ? WHERE email = ?", attempts, email);
                // Committed before throwing so the new attempt count or the deletion is kept.
                tx.commit();
                if (left <= 0) throw ApiError(400, "Invalid code; too many attempts, request a new code");
                throw ApiError(400, "Invalid code; " + std::to_string(left) + " attempt(s) left");
            }
            auto user = ctx.db.queryOne("SELECT id FROM users WHERE email = ?", email);
            // The code is consumed on a correct match even when the account no longer exists.
            ctx.db.exec("DELETE FROM otp_codes WHERE email = ?", email);
            if (!user) {
                tx.commit();
                throw ApiError(400, "No account found for " + email);
            }
            userId = user->str(0);
            // The raw token is returned only in this response; the sessions table keeps only its
            // SHA-256.
            token = newToken();
            ctx.db.exec("INSERT INTO sessions (token_hash, user_id, created_at) VALUES (?, ?, ?)", sha256Hex(token),
                        userId, nowIso());
            tx.commit();
        } catch (const ApiError &) {
            // Charges the failure, then rethrows so the caller still gets the original error.
            throttle->failuresPerClient.take(client);
            throw;
        }
        Json data = Json::object();
        data["access_token"] = token;
        data["token_type"] = "Bearer";
        // The profile is read after the commit, from the new session's user.
        data["user"] = profileJson(ctx, publicBase(ctx, req), userId);
        sendData(res, data);
    });

    router.add("GET", "/api/v1/auth/me/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        sendData(res, profileJson(ctx, publicBase(ctx, req), user.id));
    });

    router.add("PATCH", "/api/v1/auth/me/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // A single UPDATE, so no explicit transaction. The name is trimmed, with 100 passed as the
        // limit.
        std::string name = trim(body.requiredString("name", 100));
        ctx.db.exec("UPDATE users SET name = ?, updated_at = ? WHERE id = ?", name, nowIso(), user.id);
        sendData(res, profileJson(ctx, publicBase(ctx, req), user.id));
    });

    router.add("POST", "/api/v1/auth/me/avatar/", http::BodyCap::Upload, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const http::UploadedFile *file = findUpload(req, "avatar");
        if (!file) throw ApiError(400, "Upload the picture as the form field \"avatar\"");
        // The size is checked here as well as by the router's upload cap; larger files get 413.
        if (file->content.size() > ctx.config.maxUploadBytes)
            throw ApiError(413, "File too large (limit " + std::to_string(ctx.config.maxUploadBytes) + " bytes)");
        // Checks the bytes, not the file name. The stored content type is then guessed from the
        // file name alone.
        if (!looksLikeImage(file->content)) throw ApiError(400, "The avatar must be a PNG, JPEG, GIF or WebP image");
        // The file is written before the transaction opens.
        StagedUpload upload(ctx, *file, guessContentType(file->filename, ""));
        Tx tx(ctx.db);
        // The old avatar id is read first so its record can be deleted after the new one is
        // recorded.
        auto old = ctx.db.queryOne("SELECT avatar_file_id FROM users WHERE id = ?", user.id);
        std::string fileId = upload.record(tx);
        ctx.db.exec("UPDATE users SET avatar_file_id = ?, updated_at = ? WHERE id = ?", fileId, nowIso(), user.id);
        if (old && !old->isNull(0)) deleteFiles(ctx, tx, {old->str(0)});
        // The profile is built inside the transaction so it reflects the new avatar before commit.
        Json out = profileJson(ctx, publicBase(ctx, req), user.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/auth/me/avatar/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        auto old = ctx.db.queryOne("SELECT avatar_file_id FROM users WHERE id = ?", user.id);
        // Clears the field even when no avatar is set; the answer is 204 either way.
        ctx.db.exec("UPDATE users SET avatar_file_id = NULL, updated_at = ? WHERE id = ?", nowIso(), user.id);
        if (old && !old->isNull(0)) deleteFiles(ctx, tx, {old->str(0)});
        tx.commit();
        sendNoContent(res);
    });

    router.add("POST", "/api/v1/auth/logout/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Hashed the same way as at sign-in, so it matches the stored token_hash.
        const std::string key = sha256Hex(sessionTokenOf(req));
        Tx tx(ctx.db);
        ctx.db.exec("DELETE FROM sessions WHERE token_hash = ?", key);
        ctx.hub.revoke(tx, user.id, key);  // the realtime streams this session opened end with it
        tx.commit();
        sendData(res, Json::object({{"message", "Signed out"}}));
    });

    router.add("GET", "/auth/register", http::BodyCap::None, [](http::Request &, http::Response &res) {
        sendHtml(res, 200, registerPage("", "", "", false));
    });

    // The form posts url-encoded fields; scripts may post JSON instead and get JSON back.
    router.add("POST", "/auth/register", http::BodyCap::Small, [&ctx](http::Request &req, http::Response &res) {
        // Any content type containing "json" selects the JSON path.
        bool json = req.header("content-type").find("json") != std::string::npos;
        std::string name, email;
        try {
            if (json) {
                Body body(req);
                name = body.optString("name", 100).value_or("");
                email = body.requiredString("email", 254);
            } else {
                // Non-JSON posts read both fields through req.queryValue.
                name = req.queryValue("name").value_or("");
                email = req.queryValue("email").value_or("");
            }
            name = trim(name);
            email = toLower(trim(email));
            if (name.empty()) throw ApiError(400, "Enter your name");
            // Refuses names over 100 bytes or that are not valid UTF-8.
            if (name.size() > 100 || !isValidUtf8(name)) throw ApiError(400, "Enter a shorter name");
            if (!isValidEmail(email)) throw ApiError(400, "Enter a valid email address");
            Tx tx(ctx.db);
            // The duplicate check and the insert share one transaction.
            if (ctx.db.queryOne("SELECT id FROM users WHERE email = ?", email))
                throw ApiError(400, "An account for " + email + " already exists");
            std::string id = createUser(ctx, email, name);
            tx.commit();
            if (json) sendData(res, profileJson(ctx, publicBase(ctx, req), id), 201);
            else sendHtml(res, 201, registerPage("Welcome, " + name + "! Your account for " + email + " is ready.", "", "", true));
        } catch (const ApiError &e) {
            // JSON callers get the ApiError rethrown. Form callers get the page again with their
            // input and the error's status.
            if (json) throw;
            sendHtml(res, e.status(), registerPage(e.what(), name, email, false));
        }
    });
}

}  // namespace vs::api
