/*
 * Serves attendance: a monthly list plus check-in and check-out for the calling user in one
 * organization. The day and time come from the server's local clock, not the client. A check-in
 * creates at most one row per organization, user and date. A check-out fills that row's check-out
 * time. Both writes check membership and the existing row inside one transaction, log an activity
 * and return the row re-read through the shared SELECT.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "util/Util.h"

#include <cstdio>
#include <ctime>

namespace vs::api {

namespace {

// The column order here fixes the indexes that attendanceJson reads, 0 through 10. Ends with a
// space so a WHERE clause can follow.
const std::string kAttendanceSelect =
    "SELECT a.id, a.user_id, u.name, u.email, a.date, a.status, a.check_in_time, a.check_out_time, a.notes, "
    "a.created_at, a.updated_at FROM attendance a JOIN users u ON u.id = a.user_id ";

// A NULL column becomes JSON null; anything else becomes its text.
Json optText(const store::Row &row, std::size_t i) { return row.isNull(i) ? Json() : Json(row.str(i)); }

Json attendanceJson(const store::Row &r) {
    Json j = Json::object();
    j["id"] = r.str(0);
    j["user"] = r.str(1);
    // Shows the email address when the user has no name.
    j["user_name"] = r.str(2).empty() ? r.str(3) : r.str(2);
    j["user_email"] = r.str(3);
    j["date"] = r.str(4);
    j["status"] = r.str(5);
    j["check_in_time"] = optText(r, 6);
    j["check_out_time"] = optText(r, 7);
    j["notes"] = optText(r, 8);
    j["created_at"] = r.str(9);
    j["updated_at"] = r.str(10);
    return j;
}

// The server's own clock in its time zone (TZ): the working day a check-in belongs to is the one
// where the server stands, so two people checking in at the same moment get the same date.
struct LocalNow {
    std::string date;   // 2025-03-05
    std::string month;  // 2025-03
    std::string time;   // 09:02:13
};

// localtime_r applies the process time zone, so the date can differ from the UTC date near
// midnight.
LocalNow localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The month is the first seven characters of the date, e.g. "2025-03" from "2025-03-05".
    return {date, std::string(date, 7), time};
}

// "YYYY-MM" with a month from 01 to 12; anything else is a 400.
std::string requireMonth(const std::string &text) {
    // Checks the length, the dash at index 4 and digits everywhere else. Then it checks the month:
    // "2025-13" and "2025-00" fail, and so does year "0000".
    bool ok = text.size() == 7 && text[4] == '-';
    for (std::size_t i = 0; ok && i < 7; ++i)
        if (i != 4 && (text[i] < '0' || text[i] > '9')) ok = false;
    if (ok) {
        int month = (text[5] - '0') * 10 + (text[6] - '0');
        ok = month >= 1 && month <= 12 && text.compare(0, 4, "0000") != 0;
    }
    if (!ok) throw ApiError(400, "\"month\" must be a month written as YYYY-MM, for example 2025-03");
    return text;
}

// Returns JSON null when no row has that id.
Json attendanceById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kAttendanceSelect + "WHERE a.id = ?", id);
    return row ? attendanceJson(*row) : Json();
}

// What check-in and check-out read before their transaction: who, where, an optional note, and
// the server's local day and time.
struct CheckRequest {
    User user;
    std::string orgId;
    std::optional<std::string> notes;
    LocalNow now;
};

// Everything here is read before the caller opens its transaction. The notes are optional, with
// 1000 passed as the limit.
CheckRequest readCheck(Context &ctx, const http::Request &req) {
    CheckRequest c;
    c.user = requireUser(ctx, req);
    c.orgId = requireOrganizationHeader(req);
    c.notes = Body(req, true).optString("notes", 1000);
    c.now = localNow();
    return c;
}

}  // namespace

void registerAttendanceRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/attendance/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        auto monthParam = req.queryValue("month");
        // Without ?month= the list covers the server's current local month.
        std::string month = monthParam ? requireMonth(*monthParam) : localNow().month;
        // Membership is required but no permission here; the permission only decides which rows
        // are shown.
        Membership m = requireMember(ctx, user, orgId);
        // Dates are YYYY-MM-DD text, so one month is a range of the index.
        std::string from = month + "-01", to = month + "-99";
        std::vector<store::Row> rows;
        // Holders of attendance.view see the whole organization; others see only their own rows.
        if (m.can("attendance.view"))
            rows = ctx.db.query(kAttendanceSelect + "WHERE a.organization_id = ? AND a.date BETWEEN ? AND ? "
                                                    "ORDER BY a.date DESC, a.check_in_time DESC, a.rowid DESC",
                                orgId, from, to);
        else
            rows = ctx.db.query(kAttendanceSelect + "WHERE a.organization_id = ? AND a.user_id = ? AND a.date BETWEEN ? "
                                                    "AND ? ORDER BY a.date DESC, a.rowid DESC",
                                orgId, user.id, from, to);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(attendanceJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/attendance/check-in/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        auto [user, orgId, notes, now] = readCheck(ctx, req);
        Tx tx(ctx.db);
        // Membership is checked inside the transaction, together with the duplicate check and the
        // insert.
        requireMember(ctx, user, orgId, "attendance.check_in");
        // A second check-in on the same local date, in the same organization, is refused.
        if (ctx.db.queryOne("SELECT 1 FROM attendance WHERE organization_id = ? AND user_id = ? AND date = ?", orgId,
                            user.id, now.date))
            throw ApiError(400, "You have already checked in today");
        std::string id = newUuid();
        std::string stamp = nowIso();
        // A new row always starts as 'present', with no check-out time.
        ctx.db.exec("INSERT INTO attendance (id, organization_id, user_id, date, status, check_in_time, notes, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, 'present', ?, ?, ?, ?)",
                    id, orgId, user.id, now.date, now.time, notes, stamp, stamp);
        // The activity is logged in the same transaction as the insert.
        logActivity(ctx, orgId, std::nullopt, user.id, "checked_in", "attendance", id,
                    Json::object({{"date", now.date}, {"time", now.time}}));
        // Read before commit so the response shows exactly the row this transaction wrote.
        Json out = attendanceById(ctx, id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("POST", "/api/v1/attendance/check-out/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        auto [user, orgId, notes, now] = readCheck(ctx, req);
        Tx tx(ctx.db);
        // Check-out uses the same permission as check-in.
        requireMember(ctx, user, orgId, "attendance.check_in");
        auto row = ctx.db.queryOne("SELECT id, check_out_time FROM attendance WHERE organization_id = ? AND user_id = ? "
                                   "AND date = ?",
                                   orgId, user.id, now.date);
        if (!row) throw ApiError(400, "You have not checked in today");
        // A non-NULL check-out time means this day is already closed.
        if (!row->isNull(1)) throw ApiError(400, "You have already checked out today");
        std::string id = row->str(0);
        // A note given at check-out replaces the check-in note. Without one, the earlier note
        // stays.
        if (notes)
            ctx.db.exec("UPDATE attendance SET check_out_time = ?, notes = ?, updated_at = ? WHERE id = ?", now.time,
                        *notes, nowIso(), id);
        else
            ctx.db.exec("UPDATE attendance SET check_out_time = ?, updated_at = ? WHERE id = ?", now.time, nowIso(), id);
        logActivity(ctx, orgId, std::nullopt, user.id, "checked_out", "attendance", id,
                    Json::object({{"date", now.date}, {"time", now.time}}));
        Json out = attendanceById(ctx, id);
        tx.commit();
        // Answers 200, where check-in answers 201.
        sendData(res, out);
    });
}

}  // namespace vs::api
