/*
 * Manages a workspace's expense payments: categories, a summary of totals, listing, creating,
 * deleting, moving through the statuses pending, approved, rejected and paid, and attaching a
 * receipt file. Amounts arrive as text or JSON numbers, are turned by parseAmount into integer
 * minor units stored as amount_minor, and come back out as "units.cents" text through
 * formatMinorUnits. Routes on one payment load it with loadPayment inside their transaction, which
 * also checks the caller's membership and permission in the payment's workspace; list and create
 * routes take the workspace from the organization header. kPaymentSelect and paymentJson must stay
 * in step, since the JSON is built by column index.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "util/Util.h"

#include <algorithm>

namespace vs::api {

namespace {

// Longest accepted title and description, given to the body reader as its length caps.
constexpr std::size_t kTitleMax = 200;
constexpr std::size_t kDescriptionMax = 5000;
// Amounts are whole minor units (cents): exact sums, no binary fractions. At most one billion.
constexpr std::int64_t kMaxAmountMinor = 100000000000LL;
// Receipts are photos or scans; the general upload limit may be larger.
constexpr std::size_t kReceiptMaxBytes = 10u << 20;

struct CategorySeed {
    const char *name;
    const char *color;
};
// Copied into every new workspace by seedPaymentCategories; array order becomes positions 0 to 5.
const CategorySeed kDefaultCategories[] = {
    {"Travel", "#3B82F6"},   {"Meals", "#F59E0B"},     {"Office Supplies", "#10B981"},
    {"Software", "#8B5CF6"}, {"Equipment", "#EF4444"}, {"Other", "#6B7280"},
};

// The list filter accepts only these four statuses.
const char *const kStatuses[] = {"pending", "approved", "rejected", "paid"};

bool isStatus(const std::string &s) {
    return std::any_of(std::begin(kStatuses), std::end(kStatuses), [&](const char *k) { return s == k; });
}

// Indexes read by paymentJson: 0-4 payment fields, 5-6 category id and name, 7-9 status, date and
// receipt, 10-12 creator id, name and email, 13-15 approver id, name and email, 16-17 timestamps,
// 18 organization id. Category and approver joins are LEFT, so their columns are null when absent;
// the creator join is inner, so a payment whose creator has no users row is not returned.
const std::string kPaymentSelect =
    "SELECT p.id, p.title, p.description, p.amount_minor, p.currency, p.category_id, c.name, p.status, "
    "p.payment_date, p.receipt_file_id, p.created_by, cu.name, cu.email, p.approved_by, au.name, au.email, "
    "p.created_at, p.updated_at, p.organization_id "
    "FROM payments p LEFT JOIN payment_categories c ON c.id = p.category_id "
    "JOIN users cu ON cu.id = p.created_by LEFT JOIN users au ON au.id = p.approved_by ";

// SQL NULL becomes JSON null instead of an empty string.
Json optText(const store::Row &row, std::size_t i) { return row.isNull(i) ? Json() : Json(row.str(i)); }

// Display name from a joined user: null when the email column is null (no approver joined), else
// the name, or the email when the name is empty.
Json personName(const store::Row &r, std::size_t name, std::size_t email) {
    if (r.isNull(email)) return Json();
    return r.str(name).empty() ? r.str(email) : r.str(name);
}

// The amount is sent as fixed text, so 1250 minor units go out as "12.50".
Json paymentJson(const std::string &base, const store::Row &r) {
    Json j = Json::object();
    j["id"] = r.str(0);
    j["title"] = r.str(1);
    j["description"] = r.str(2);
    j["amount"] = formatMinorUnits(r.integer(3));
    j["currency"] = r.str(4);
    j["category"] = optText(r, 5);
    j["category_name"] = optText(r, 6);
    j["status"] = r.str(7);
    j["payment_date"] = r.str(8);
    j["receipt_url"] = r.isNull(9) ? Json() : Json(fileUrl(base, r.str(9)));
    j["created_by"] = r.str(10);
    j["created_by_name"] = personName(r, 11, 12);
    j["approved_by"] = optText(r, 13);
    j["approved_by_name"] = personName(r, 14, 15);
    j["created_at"] = r.str(16);
    j["updated_at"] = r.str(17);
    return j;
}

Json paymentById(Context &ctx, const std::string &base, const std::string &id) {
    auto row = ctx.db.queryOne(kPaymentSelect + "WHERE p.id = ?", id);
    // Gives JSON null when no payment has this id.
    return row ? paymentJson(base, *row) : Json();
}

// The payment's fields plus the caller's membership, which later checks use for
// can("payment.approve") and isOwner.
struct PaymentRef {
    std::string id;
    std::string organizationId;
    std::string title;
    std::string status;
    std::string createdBy;
    std::optional<std::string> receiptFileId;
    Membership member;
};

// Loaded inside the writer's transaction: a payment deleted meanwhile is a 404, not a failed write.
PaymentRef loadPayment(Context &ctx, const http::Request &req, const User &user, const std::string &id,
                       std::string_view permission) {
    // The workspace comes from the payment row, so the membership check below is made in the
    // payment's own workspace.
    auto row = ctx.db.queryOne(
        "SELECT id, organization_id, title, status, created_by, receipt_file_id FROM payments WHERE id = ?", id);
    if (!row) throw ApiError(404, "Payment not found");
    checkSameOrganization(req, row->str(1), "Payment not found");
    PaymentRef p{row->str(0), row->str(1), row->str(2), row->str(3), row->str(4), row->optStr(5), {}};
    p.member = requireMember(ctx, user, p.organizationId, permission);
    return p;
}

// Whether someone besides the payment's creator may approve it: an active member of its workspace whose
// role holds "payment.approve" (the owner holds it always).
bool otherApproverExists(Context &ctx, const PaymentRef &p) {
    // Leaves out the creator, invitations without a user and members who are not active.
    auto rows = ctx.db.query("SELECT m.user_id, o.owner_id, r.permissions FROM members m "
                             "JOIN organizations o ON o.id = m.organization_id LEFT JOIN roles r ON r.id = m.role_id "
                             "WHERE m.organization_id = ? AND m.status = 'active' AND m.user_id IS NOT NULL "
                             "AND m.user_id != ?",
                             p.organizationId, p.createdBy);
    // The workspace owner counts whatever their role; anyone else counts only if their role's
    // permission list has "payment.approve", so a member without a role does not.
    for (const auto &r : rows)
        if (r.str(0) == r.str(1) || (!r.isNull(2) && permissionKeys(parseJsonText(r.str(2))).count("payment.approve")))
            return true;
    return false;
}

// An empty part is not digits, which is how "12." and ".5" are refused in parseAmount.
bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" naming a real day.
bool isCalendarDate(const std::string &s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!isDigits(std::string_view(s).substr(0, 4)) || !isDigits(std::string_view(s).substr(5, 2)) ||
        !isDigits(std::string_view(s).substr(8, 2)))
        return false;
    // stoi cannot fail here, since every part was checked to be digits.
    int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Example: "2024-02-29" passes as 2024 is a leap year, "1900-02-29" fails because 1900 divides
    // by 100 but not by 400, and "2023-04-31" fails as April has 30 days.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The date part of nowIso()'s text, used as the default payment_date.
std::string todayUtc() { return nowIso().substr(0, 10); }

// Limits how much of a refused amount is echoed in the error: longer text keeps its first 64
// characters followed by "...".
std::string amountText(const std::string &s) {
    return s.size() > 64 ? s.substr(0, 64) + "..." : s;
}

}  // namespace

// Renders minor units as units, a dot and two cent digits: 1250 gives "12.50", 5 gives "0.05" and
// -5 gives "-0.05".
std::string formatMinorUnits(std::int64_t minor) {
    std::string sign = minor < 0 ? "-" : "";
    // The magnitude is found without negating minor itself, so the smallest int64 does not
    // overflow: -(minor + 1) fits, and 1 is added in unsigned.
    std::uint64_t v = minor < 0 ? static_cast<std::uint64_t>(-(minor + 1)) + 1 : static_cast<std::uint64_t>(minor);
    std::string cents = std::to_string(v % 100);
    if (cents.size() < 2) cents.insert(0, "0");
    return sign + std::to_string(v / 100) + "." + cents;
}

std::int64_t parseAmount(const nlohmann::json &value) {
    std::string text;
    // Strings are trimmed, numbers are dumped to their JSON text, and any other type is refused.
    if (value.is_string()) text = trim(value.get<std::string>());
    else if (value.is_number_integer() || value.is_number_unsigned()) text = value.dump();
    else if (value.is_number_float()) text = value.dump();  // shortest round-trip text: 12.5 stays "12.5"
    else throw ApiError(400, "\"amount\" must be a number or a decimal text such as \"12.50\"");
    // A leading minus is refused outright, "-0" included.
    if (!text.empty() && text[0] == '-') throw ApiError(400, "\"amount\" must be greater than zero");
    auto dot = text.find('.');
    std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // Both parts must be all digits: ".5", "12." and a dumped float such as "1e+20" are refused.
    if (!isDigits(whole) || (dot != std::string::npos && !isDigits(frac)))
        throw ApiError(400, "\"amount\" is not a valid amount: \"" + amountText(text) + "\"");
    // Trailing zeros carry nothing ("12.500"); any other third decimal is a fraction of a cent.
    while (frac.size() > 2 && frac.back() == '0') frac.pop_back();
    if (frac.size() > 2) throw ApiError(400, "\"amount\" has more than two decimal places");
    // Leading zeros go but one digit is always kept: "0012" becomes "12" and "000" becomes "0".
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    // At most 12 whole digits keeps whole * 100 inside int64 before the exact cap check.
    if (whole.size() > 12) throw ApiError(400, "\"amount\" is too large (at most 1000000000.00)");
    while (frac.size() < 2) frac.push_back('0');
    // Example: "12.5" pads frac to "50", giving 12 * 100 + 50 = 1250; "12.500" is trimmed to "5"
    // first and ends the same.
    std::int64_t minor = std::stoll(whole) * 100 + std::stoll(frac);
    // "0" and "0.00" come to 0 and are refused here.
    if (minor <= 0) throw ApiError(400, "\"amount\" must be greater than zero");
    // "1000000000.00" is exactly the cap and passes; "1000000000.01" is refused.
    if (minor > kMaxAmountMinor) throw ApiError(400, "\"amount\" is too large (at most 1000000000.00)");
    return minor;
}

// Opens no transaction; createOrganization calls it inside the caller's.
void seedPaymentCategories(Context &ctx, const std::string &organizationId) {
    std::string now = nowIso();
    int position = 0;
    for (const auto &c : kDefaultCategories)
        ctx.db.exec("INSERT INTO payment_categories (id, organization_id, name, color, position, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    newUuid(), organizationId, c.name, c.color, position++, now);
}

// created_at and updated_at both get p.createdAt, or now when it is empty; status, approver and
// the other fields are written as given, without checks here.
std::string insertPayment(Context &ctx, const NewPayment &p) {
    std::string id = newUuid();
    std::string now = p.createdAt.empty() ? nowIso() : p.createdAt;
    ctx.db.exec("INSERT INTO payments (id, organization_id, title, description, amount_minor, currency, category_id, "
                "status, payment_date, created_by, approved_by, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                id, p.organizationId, p.title, p.description, p.amountMinor, p.currency, p.categoryId, p.status,
                p.paymentDate, p.createdBy, p.approvedBy, now, now);
    return id;
}

void registerPaymentRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/payments/categories/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "payment.view");
        Json list = Json::array();
        for (const auto &r : ctx.db.query("SELECT id, name, color FROM payment_categories WHERE organization_id = ? "
                                          "ORDER BY position, rowid",
                                          orgId))
            list.push_back(Json::object({{"id", r.str(0)}, {"name", r.str(1)}, {"color", r.str(2)}}));
        sendData(res, list);
    });

    router.add("GET", "/api/v1/payments/summary/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "payment.view");
        // SUM over a status with no rows gives NULL, so COALESCE turns each empty total into 0.
        auto totals = ctx.db.queryOne(
            "SELECT COALESCE(SUM(amount_minor), 0), "
            "COALESCE(SUM(CASE WHEN status = 'pending' THEN amount_minor END), 0), "
            "COALESCE(SUM(CASE WHEN status = 'approved' THEN amount_minor END), 0), "
            "COALESCE(SUM(CASE WHEN status = 'rejected' THEN amount_minor END), 0), "
            "COALESCE(SUM(CASE WHEN status = 'paid' THEN amount_minor END), 0), COUNT(*) "
            "FROM payments WHERE organization_id = ?",
            orgId);
        Json out = Json::object();
        out["total_amount"] = formatMinorUnits(totals->integer(0));
        out["pending_amount"] = formatMinorUnits(totals->integer(1));
        out["approved_amount"] = formatMinorUnits(totals->integer(2));
        out["rejected_amount"] = formatMinorUnits(totals->integer(3));
        out["paid_amount"] = formatMinorUnits(totals->integer(4));
        out["total_count"] = totals->integer(5);
        Json byCategory = Json::array();
        // Payments without a category form one group with null id and name; groups come largest
        // total first.
        for (const auto &r : ctx.db.query("SELECT p.category_id, c.name, COALESCE(SUM(p.amount_minor), 0), COUNT(*) "
                                          "FROM payments p LEFT JOIN payment_categories c ON c.id = p.category_id "
                                          "WHERE p.organization_id = ? GROUP BY p.category_id, c.name ORDER BY 3 DESC",
                                          orgId))
            byCategory.push_back(Json::object({{"category", optText(r, 0)},
                                               {"category_name", optText(r, 1)},
                                               {"total_amount", formatMinorUnits(r.integer(2))},
                                               {"count", r.integer(3)}}));
        out["by_category"] = byCategory;
        Json byMonth = Json::array();
        // The first 7 characters of payment_date, "YYYY-MM", so payments group by calendar month
        // in ascending order.
        for (const auto &r : ctx.db.query("SELECT substr(payment_date, 1, 7) AS month, SUM(amount_minor), COUNT(*) "
                                          "FROM payments WHERE organization_id = ? GROUP BY month ORDER BY month",
                                          orgId))
            byMonth.push_back(Json::object(
                {{"month", r.str(0)}, {"total_amount", formatMinorUnits(r.integer(1))}, {"count", r.integer(2)}}));
        out["by_month"] = byMonth;
        // The totals above add every currency together; this tells them apart.
        Json byCurrency = Json::array();
        for (const auto &r : ctx.db.query("SELECT currency, SUM(amount_minor), COUNT(*) FROM payments "
                                          "WHERE organization_id = ? GROUP BY currency ORDER BY currency",
                                          orgId))
            byCurrency.push_back(Json::object(
                {{"currency", r.str(0)}, {"total_amount", formatMinorUnits(r.integer(1))}, {"count", r.integer(2)}}));
        out["by_currency"] = byCurrency;
        sendData(res, out);
    });

    router.add("GET", "/api/v1/payments/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        auto status = req.queryValue("status");
        // An unknown status is refused before the membership check runs.
        if (status && !isStatus(*status))
            throw ApiError(400, "\"status\" must be one of pending, approved, rejected, paid");
        requireMember(ctx, user, orgId, "payment.view");
        std::vector<store::Row> rows =
            status ? ctx.db.query(kPaymentSelect + "WHERE p.organization_id = ? AND p.status = ? "
                                                   "ORDER BY p.created_at DESC, p.rowid DESC",
                                  orgId, *status)
                   : ctx.db.query(kPaymentSelect + "WHERE p.organization_id = ? ORDER BY p.created_at DESC, p.rowid DESC",
                                  orgId);
        std::string base = publicBase(ctx, req);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(paymentJson(base, r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/payments/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Body body(req);
        NewPayment p;
        p.organizationId = orgId;
        p.title = trim(body.requiredString("title", kTitleMax));
        p.description = trim(body.optString("description", kDescriptionMax).value_or(""));
        // Checked first, since parseAmount is handed the raw value at "amount".
        if (!body.has("amount")) throw ApiError(400, "\"amount\" is required");
        p.amountMinor = parseAmount(body.json().at("amount"));
        p.currency = trim(body.optString("currency", 3, false).value_or("USD"));
        // Only ASCII a-z are upper-cased, so "eur" becomes "EUR", while "eu" or "E1R" fail the
        // check below; USD is used when none is given.
        std::transform(p.currency.begin(), p.currency.end(), p.currency.begin(),
                       [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
        if (p.currency.size() != 3 ||
            !std::all_of(p.currency.begin(), p.currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            throw ApiError(400, "\"currency\" must be a three-letter currency code such as USD");
        // Defaults to today's date and must name a real calendar day.
        p.paymentDate = trim(body.optString("payment_date", 10, false).value_or(todayUtc()));
        if (!isCalendarDate(p.paymentDate)) throw ApiError(400, "\"payment_date\" must be a date written as YYYY-MM-DD");
        p.categoryId = body.optString("category", 64, false);
        p.createdBy = user.id;
        Tx tx(ctx.db);
        requireMember(ctx, user, orgId, "payment.create");
        // A category from another workspace is refused like an unknown one.
        if (p.categoryId &&
            !ctx.db.queryOne("SELECT 1 FROM payment_categories WHERE id = ? AND organization_id = ?", *p.categoryId, orgId))
            throw ApiError(400, "Unknown category \"" + *p.categoryId + "\"");
        std::string id = insertPayment(ctx, p);
        logActivity(ctx, orgId, std::nullopt, user.id, "created", "payment", id,
                    Json::object({{"title", p.title}, {"amount", formatMinorUnits(p.amountMinor)}, {"currency", p.currency}}));
        Json out = paymentById(ctx, publicBase(ctx, req), id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("DELETE", "/api/v1/payments/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        PaymentRef p = loadPayment(ctx, req, user, req.param(0), "payment.view");
        // A creator may delete their own payment while it is pending; a holder of
        // "payment.approve" may delete any, which is why the load needs only "payment.view".
        bool ownPending = p.createdBy == user.id && p.status == "pending";
        if (!ownPending && !p.member.can("payment.approve"))
            throw ApiError(403, p.createdBy == user.id ? "Only a pending payment can be deleted by its creator"
                                                       : "Only the creator or an approver can delete this payment");
        ctx.db.exec("DELETE FROM payments WHERE id = ?", p.id);
        // The receipt file is removed after the payment row, within the same transaction.
        if (p.receiptFileId) deleteFiles(ctx, tx, {*p.receiptFileId});
        logActivity(ctx, p.organizationId, std::nullopt, user.id, "deleted", "payment", p.id,
                    Json::object({{"title", p.title}}));
        tx.commit();
        sendNoContent(res);
    });

    router.add("POST", "/api/v1/payments/{}/status/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string status = trim(body.requiredString("status", 20));
        if (status != "approved" && status != "rejected" && status != "paid")
            throw ApiError(400, "\"status\" must be approved, rejected or paid");
        Tx tx(ctx.db);
        PaymentRef p = loadPayment(ctx, req, user, req.param(0), "payment.approve");
        // pending -> approved | rejected; approved -> paid. A decision is not taken back here.
        bool allowed = (p.status == "pending" && (status == "approved" || status == "rejected")) ||
                       (p.status == "approved" && status == "paid");
        if (!allowed) throw ApiError(400, "A " + p.status + " payment cannot become " + status);
        // Approving takes a second person; the owner approves their own only while nobody else may.
        if (status == "approved" && p.createdBy == user.id) {
            // The owner may approve their own payment only while no other member can approve it.
            bool ownerAlone = p.member.isOwner && !otherApproverExists(ctx, p);
            if (!ownerAlone) throw ApiError(403, "You cannot approve your own payment; another approver must");
        }
        std::string now = nowIso();
        // Marking paid keeps approved_by as it was; approving and rejecting both record the caller
        // there.
        if (status == "paid")
            ctx.db.exec("UPDATE payments SET status = ?, updated_at = ? WHERE id = ?", status, now, p.id);
        else
            ctx.db.exec("UPDATE payments SET status = ?, approved_by = ?, updated_at = ? WHERE id = ?", status, user.id,
                        now, p.id);
        // The new status doubles as the logged action.
        logActivity(ctx, p.organizationId, std::nullopt, user.id, status, "payment", p.id,
                    Json::object({{"title", p.title}, {"from", p.status}}));
        Json out = paymentById(ctx, publicBase(ctx, req), p.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("POST", "/api/v1/payments/{}/receipt/", http::BodyCap::Upload, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const http::UploadedFile *file = findUpload(req, "receipt");
        if (!file) throw ApiError(400, "Upload the receipt as the form field \"receipt\"");
        // Example: with a 25 MiB general limit the cap stays 10 MiB, and the message reports cap
        // >> 20 as whole MB.
        std::size_t cap = std::min(kReceiptMaxBytes, ctx.config.maxUploadBytes);
        if (file->content.size() > cap)
            throw ApiError(413, "The receipt is too large (at most " + std::to_string(cap >> 20) + " MB)");
        if (file->content.empty()) throw ApiError(400, "The receipt is empty");
        // The bytes decide, not the name: only pictures and PDF documents are kept.
        std::string type;
        const std::string &b = file->content;
        // Each type is recognized by its signature at the start of the file; WebP needs 12 bytes
        // because its tag sits at offset 8 after the RIFF header.
        if (b.compare(0, 5, "%PDF-") == 0) type = "application/pdf";
        else if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) type = "image/png";
        else if (b.compare(0, 3, "\xFF\xD8\xFF") == 0) type = "image/jpeg";
        else if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) type = "image/webp";
        else throw ApiError(400, "The receipt must be a JPEG, PNG or WebP image or a PDF document");
        // Staged before the transaction opens; only recording it happens inside.
        StagedUpload upload(ctx, *file, type);
        Tx tx(ctx.db);
        PaymentRef p = loadPayment(ctx, req, user, req.param(0), "payment.view");
        // Loaded with "payment.view", so only the creator or an approver may go on to change the
        // receipt.
        if (p.createdBy != user.id && !p.member.can("payment.approve"))
            throw ApiError(403, "Only the creator or an approver can attach a receipt");
        // A decision was taken on the receipt as it was then; it stays what the approver saw.
        if (p.status != "pending")
            throw ApiError(409, "The receipt of a " + p.status + " payment cannot be changed");
        std::string fileId = upload.record(tx);
        ctx.db.exec("UPDATE payments SET receipt_file_id = ?, updated_at = ? WHERE id = ?", fileId, nowIso(), p.id);
        // The old receipt is deleted only after the payment points at the new one.
        if (p.receiptFileId) deleteFiles(ctx, tx, {*p.receiptFileId});
        logActivity(ctx, p.organizationId, std::nullopt, user.id, "updated", "payment", p.id,
                    Json::object({{"field", "receipt"}}));
        Json out = paymentById(ctx, publicBase(ctx, req), p.id);
        tx.commit();
        sendData(res, out);
    });
}

}  // namespace vs::api
