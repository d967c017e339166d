// Attendance and payments as the server keeps them: one record per person and local day, exact
// amounts in minor units, categories per workspace, SQL totals, who may delete or decide, and
// receipts that are only pictures or PDF, capped in size, with a replaced file removed from disk, and
// fixed once the payment is decided; nobody approves their own payment.

#include "ServerHarness.h"

#include <QDir>
#include <QtTest>

#include <ctime>

using namespace vt;

namespace {

// Formats the current local date as YYYY-MM-DD, the form the server must return for an attendance
// date; tm_year counts from 1900 and tm_mon from 0, hence the two offsets, and localtime_r fills a
// local tm rather than shared static storage.
std::string localToday() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Linear scan for an entry whose action and entity_id both match; an empty list gives false.
bool hasActivity(const Json &list, const std::string &action, const std::string &entityId) {
    for (const auto &a : list)
        if (str(a, "action") == action && str(a, "entity_id") == entityId) return true;
    return false;
}

}  // namespace

// One server process serves the whole case and the slots run in declaration order, so later counts
// and totals include what earlier slots created; the owner makes both workspaces, Max joins only
// org as Developer and Vera joins org with a narrow custom role.
class AttendancePaymentsTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Created after the server starts, since it needs the port, and reset before the server is
    // terminated.
    std::unique_ptr<Api> api;
    Account owner, max, vera;
    std::string org, otherOrg;

    // Posts to org with the given account's token and returns the new id, or an empty string for
    // any status but 201, which callers check for.
    std::string createPayment(const Json &body, const Account &who) {
        auto r = api->post("/payments/", body, who.token, org);
        return r.status == 201 ? str(r.data(), "id") : std::string();
    }

    // Counts regular files in the uploads folder under the server's data directory; receipt tests
    // compare it with a value taken at their start, since other slots may have left files behind.
    int uploadsOnDisk() { return int(QDir(server.dataDir() + "/uploads").entryList(QDir::Files).size()); }

private slots:
    void initTestCase() {
        // kCode is handed to the server as --otp-code; the server's output is shown if the start
        // fails.
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga Owner");
        max = makeAccount(*api, "max@example.com", "Max Member");
        vera = makeAccount(*api, "vera@example.com", "Vera Clocker");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        otherOrg = str(api->post("/organizations/", {{"name", "Elsewhere"}}, owner.token).data(), "id");
        // Max is added to org only, so any request he sends naming otherOrg is refused.
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", max.email}, {"role", "Developer"}},
                           owner.token, org).status, 201);
        // A role that may clock in but not see anyone else's attendance.
        auto role = api->post("/roles/", {{"name", "Clocker"}, {"permissions", Json::array()}}, owner.token, org);
        QCOMPARE(role.status, 201);
        // Clocker ends up with attendance.check_in and payment.view and nothing else, which the
        // visibility and recording checks below rely on.
        QCOMPARE(api->patch("/roles/" + str(role.data(), "id") + "/",
                            {{"permissions", Json::array({"attendance.check_in", "payment.view"})}}, owner.token, org).status, 200);
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", vera.email}, {"role", "Clocker"}},
                           owner.token, org).status, 201);
    }

    // Each test must finish with no server-side error counted, whatever status codes it checked.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        // The server must exit with code 0.
        QCOMPARE(server.terminate(), 0);
    }

    // Checking out first fails; the first check-in creates today's record as present with only
    // check_in_time set, a second check-in fails, check-out completes that same record, a second
    // check-out fails, and both events show in org's activity.
    void checkInAndOutOncePerDay() {
        auto out = api->post("/attendance/check-out/", Json::object(), max.token, org);
        QCOMPARE(out.status, 400);
        QCOMPARE(q(out.error()), QString("You have not checked in today"));

        auto in = api->post("/attendance/check-in/", Json::object(), max.token, org);
        QCOMPARE(in.status, 201);
        const std::string id = str(in.data(), "id");
        QCOMPARE(q(str(in.data(), "date")), q(localToday()));
        QCOMPARE(q(str(in.data(), "status")), QString("present"));
        QCOMPARE(q(str(in.data(), "user_name")), QString("Max Member"));
        QVERIFY(in.data()["check_in_time"].is_string());
        QVERIFY(in.data()["check_out_time"].is_null());

        auto again = api->post("/attendance/check-in/", Json::object(), max.token, org);
        QCOMPARE(again.status, 400);
        QCOMPARE(q(again.error()), QString("You have already checked in today"));

        out = api->post("/attendance/check-out/", Json::object(), max.token, org);
        QCOMPARE(out.status, 200);
        QCOMPARE(q(str(out.data(), "id")), q(id));
        QVERIFY(out.data()["check_out_time"].is_string());
        QCOMPARE(api->post("/attendance/check-out/", Json::object(), max.token, org).status, 400);

        // A day in one workspace says nothing about another.
        auto elsewhere = api->post("/attendance/check-in/", Json::object(), max.token, otherOrg);
        // Max is not a member of otherOrg, so this is 403 rather than a fresh day.
        QCOMPARE(elsewhere.status, 403);

        auto activity = api->get("/organizations/" + org + "/activity/", owner.token, org).data();
        QVERIFY(hasActivity(activity, "checked_in", id));
        QVERIFY(hasActivity(activity, "checked_out", id));
    }

    // After Vera and the owner check in, this month holds three records: Max's from the previous
    // slot plus these two.
    void monthQueryAndVisibility() {
        QCOMPARE(api->post("/attendance/check-in/", Json::object(), vera.token, org).status, 201);
        QCOMPARE(api->post("/attendance/check-in/", Json::object(), owner.token, org).status, 201);
        // The first seven characters of the local date give the YYYY-MM month.
        const std::string month = localToday().substr(0, 7);

        // The owner holds attendance.view and sees everyone; Vera only herself.
        auto all = api->get("/attendance/?month=" + month, owner.token, org);
        QCOMPARE(all.status, 200);
        QCOMPARE(int(all.data().size()), 3);
        auto own = api->get("/attendance/?month=" + month, vera.token, org);
        QCOMPARE(int(own.data().size()), 1);
        QCOMPARE(q(str(own.data()[0], "user")), q(vera.id));

        QCOMPARE(int(api->get("/attendance/?month=1999-01", owner.token, org).data().size()), 0);
        // Each must be refused with an error text: a month outside 1 to 12, a month without zero
        // padding, text, a full date, year zero and a wrong separator.
        for (const char *bad : {"2025-13", "2025-00", "2025-3", "abc", "2025-03-01", "0000-01", "2025/03"}) {
            auto r = api->get(std::string("/attendance/?month=") + bad, owner.token, org);
            QVERIFY2(r.status == 400 && !r.error().empty(), bad);
        }
        // Without the workspace header the query is 400; without a token it is 401.
        QCOMPARE(api->get("/attendance/?month=" + month, owner.token).status, 400);  // no workspace named
        QCOMPARE(api->get("/attendance/?month=" + month, "", org).status, 401);
    }

    // otherOrg lists six categories with Travel first and colours starting with # although nothing
    // here created them.
    void categoriesForEveryWorkspace() {
        auto cats = api->get("/payments/categories/", owner.token, otherOrg);
        QCOMPARE(cats.status, 200);
        QCOMPARE(int(cats.data().size()), 6);
        QCOMPARE(q(str(cats.data()[0], "name")), QString("Travel"));
        QVERIFY(str(cats.data()[0], "color").rfind("#", 0) == 0);
        // A category of another workspace is refused.
        auto r = api->post("/payments/", {{"title", "Cab"}, {"amount", "5"}, {"category", str(cats.data()[0], "id")}},
                           owner.token, org);
        // The category id belongs to otherOrg while the request names org, so it is refused.
        QCOMPARE(r.status, 400);
    }

    // Max's first payment must come back with the title trimmed, 12.5 stored as 12.50, pending in
    // USD, and the name of org's second category, Meals.
    void amountsAreExactAndValidated() {
        auto cats = api->get("/payments/categories/", owner.token, org).data();
        auto r = api->post("/payments/", {{"title", "  Lunch  "}, {"description", "Team"}, {"amount", "12.5"},
                                          {"payment_date", "2025-03-05"}, {"category", str(cats[1], "id")}},
                           max.token, org);
        QCOMPARE(r.status, 201);
        const Json &p = r.data();
        QCOMPARE(q(str(p, "title")), QString("Lunch"));
        QCOMPARE(q(str(p, "amount")), QString("12.50"));
        QCOMPARE(q(str(p, "status")), QString("pending"));
        QCOMPARE(q(str(p, "currency")), QString("USD"));
        QCOMPARE(q(str(p, "category_name")), QString("Meals"));
        QCOMPARE(q(str(p, "payment_date")), QString("2025-03-05"));
        QCOMPARE(q(str(p, "created_by_name")), QString("Max Member"));
        QVERIFY(p["receipt_url"].is_null() && p["approved_by_name"].is_null());

        // Numbers and texts alike; binary fractions do not creep into sums.
        const struct { Json amount; const char *stored; } good[] = {
            {12.5, "12.50"}, {7, "7.00"}, {"0.10", "0.10"}, {0.2, "0.20"}, {"1000000000", "1000000000.00"}, {"3.500", "3.50"},
        };
        for (const auto &g : good) {
            // Posted to otherOrg, which held no payments before, so the summary below sums exactly
            // these six; a lower-case currency comes back upper-case.
            auto c = api->post("/payments/", {{"title", "t"}, {"amount", g.amount}, {"currency", "eur"}}, owner.token, otherOrg);
            QVERIFY2(c.status == 201, qPrintable(c.describe()));
            QCOMPARE(q(str(c.data(), "amount")), QString(g.stored));
            QCOMPARE(q(str(c.data(), "currency")), QString("EUR"));
        }
        auto sum = api->get("/payments/summary/", owner.token, otherOrg).data();
        // 12.50 + 7.00 + 0.10 + 0.20 + 1000000000.00 + 3.50 = 1000000023.30, exact to the cent.
        QCOMPARE(q(str(sum, "total_amount")), QString("1000000023.30"));

        // Refused: zero and negatives, text that is no number, three decimals, exponent form,
        // anything above 1000000000.00, which the list above accepts, non-number JSON and a
        // missing leading digit.
        const Json bad[] = {"0", "-3", -3, 0, "abc", "", "1.234", "1e3", "1000000000.01", 1e12, true, Json::array(), ".5"};
        for (const auto &amount : bad) {
            auto c = api->post("/payments/", {{"title", "t"}, {"amount", amount}}, owner.token, org);
            QVERIFY2(c.status == 400 && !c.error().empty(), amount.dump().c_str());
        }
        // Refused: a missing or blank title, a 201-character title, a 5001-character description,
        // an impossible date, a two-letter currency and a missing amount.
        const Json badBodies[] = {
            {{"amount", "5"}},
            {{"title", "   "}, {"amount", "5"}},
            {{"title", std::string(201, 'x')}, {"amount", "5"}},
            {{"title", "t"}, {"amount", "5"}, {"description", std::string(5001, 'x')}},
            {{"title", "t"}, {"amount", "5"}, {"payment_date", "2025-02-30"}},
            {{"title", "t"}, {"amount", "5"}, {"currency", "US"}},
            {{"title", "t"}},
        };
        for (const auto &body : badBodies)
            QVERIFY2(api->post("/payments/", body, owner.token, org).status == 400, body.dump().substr(0, 80).c_str());
        // Vera may see payments but not record them.
        QCOMPARE(api->post("/payments/", {{"title", "t"}, {"amount", "5"}}, vera.token, org).status, 403);
    }

    // Max may not decide even his own payment; allowed moves are pending to approved or rejected
    // and approved to paid, while approved to rejected, pending to paid and anything to pending
    // are refused.
    void decisionsFilterAndSummary() {
        const std::string a = createPayment({{"title", "A"}, {"amount", "10"}}, max);
        const std::string b = createPayment({{"title", "B"}, {"amount", "20.25"}}, max);
        QVERIFY(!a.empty() && !b.empty());

        QCOMPARE(api->post("/payments/" + a + "/status/", {{"status", "approved"}}, max.token, org).status, 403);
        auto approved = api->post("/payments/" + a + "/status/", {{"status", "approved"}}, owner.token, org);
        QCOMPARE(approved.status, 200);
        QCOMPARE(q(str(approved.data(), "approved_by_name")), QString("Olga Owner"));
        QCOMPARE(api->post("/payments/" + a + "/status/", {{"status", "rejected"}}, owner.token, org).status, 400);
        QCOMPARE(api->post("/payments/" + b + "/status/", {{"status", "paid"}}, owner.token, org).status, 400);
        QCOMPARE(api->post("/payments/" + b + "/status/", {{"status", "pending"}}, owner.token, org).status, 400);
        QCOMPARE(api->post("/payments/" + a + "/status/", {{"status", "paid"}}, owner.token, org).status, 200);
        QCOMPARE(api->post("/payments/" + b + "/status/", {{"status", "rejected"}}, owner.token, org).status, 200);
        // Another workspace's id in the header does not reach it.
        QCOMPARE(api->post("/payments/" + b + "/status/", {{"status", "approved"}}, owner.token, otherOrg).status, 404);

        // Only B is rejected in org, so the filter yields one entry; an unknown status is 400.
        auto rejected = api->get("/payments/?status=rejected", owner.token, org);
        QCOMPARE(rejected.status, 200);
        QCOMPARE(int(rejected.data().size()), 1);
        QCOMPARE(q(str(rejected.data()[0], "id")), q(b));
        QCOMPARE(api->get("/payments/?status=lost", owner.token, org).status, 400);

        auto all = api->get("/payments/", vera.token, org).data();
        QCOMPARE(q(str(all[0], "id")), q(b));  // newest first
        // org now holds Lunch 12.50 pending, A 10 paid and B 20.25 rejected: 42.75 over three
        // payments, approved 0.00 because A moved on to paid.
        auto s = api->get("/payments/summary/", owner.token, org).data();
        QCOMPARE(q(str(s, "total_amount")), QString("42.75"));
        QCOMPARE(q(str(s, "pending_amount")), QString("12.50"));
        QCOMPARE(q(str(s, "approved_amount")), QString("0.00"));
        QCOMPARE(q(str(s, "paid_amount")), QString("10.00"));
        QCOMPARE(s.value("total_count", 0), 3);
        QVERIFY(s["by_category"].is_array() && s["by_month"].is_array());
        QCOMPARE(int(s["by_category"].size()), 2);  // Meals and none
        // Without the workspace header the summary is 400.
        QCOMPARE(api->get("/payments/summary/", owner.token).status, 400);
    }

    // Max may delete only his own payment while it is pending; the owner may delete another's and
    // a decided one; a repeat delete finds nothing, and the deletion is logged as activity.
    void deleteRules() {
        const std::string own = createPayment({{"title", "Mine"}, {"amount", "1"}}, max);
        const std::string theirs = createPayment({{"title", "Theirs"}, {"amount", "1"}}, owner);
        const std::string decided = createPayment({{"title", "Decided"}, {"amount", "1"}}, max);
        QCOMPARE(api->post("/payments/" + decided + "/status/", {{"status", "approved"}}, owner.token, org).status, 200);

        QCOMPARE(api->del("/payments/" + theirs + "/", max.token, org).status, 403);
        QCOMPARE(api->del("/payments/" + decided + "/", max.token, org).status, 403);
        QCOMPARE(api->del("/payments/" + own + "/", max.token, org).status, 204);
        QCOMPARE(api->del("/payments/" + own + "/", max.token, org).status, 404);
        QCOMPARE(api->del("/payments/" + decided + "/", owner.token, org).status, 204);
        QCOMPARE(api->del("/payments/" + theirs + "/", owner.token, org).status, 204);
        QVERIFY(hasActivity(api->get("/organizations/" + org + "/activity/", owner.token, org).data(), "deleted", own));
    }

    // Each payment keeps at most one receipt file: replacing removes the old one, refused uploads
    // leave the disk unchanged and deleting the payment removes its file.
    void receipts() {
        const std::string id = createPayment({{"title", "Hotel"}, {"amount", "99"}}, max);
        const int before = uploadsOnDisk();
        auto png = api->upload("/payments/" + id + "/receipt/", "receipt", "hotel.png", tinyPng(), max.token, org);
        QCOMPARE(png.status, 200);
        QVERIFY(str(png.data(), "receipt_url").find("/files/") != std::string::npos);
        QCOMPARE(uploadsOnDisk(), before + 1);

        // Replacing keeps one file: the old one goes.
        auto pdf = api->upload("/payments/" + id + "/receipt/", "receipt", "hotel.pdf", "%PDF-1.4\n%%EOF\n", max.token, org);
        QCOMPARE(pdf.status, 200);
        QVERIFY(str(pdf.data(), "receipt_url") != str(png.data(), "receipt_url"));
        QCOMPARE(uploadsOnDisk(), before + 1);
        // The path from /files/ onward is fetched through the raw helper and must still be served.
        QCOMPARE(api->raw("GET", str(pdf.data(), "receipt_url").substr(str(pdf.data(), "receipt_url").find("/files/")), {}).status, 200);

        // The bytes decide: an executable named like a picture is refused, and so is a huge scan.
        const struct { const char *name; std::string bytes; int status; } refused[] = {
            {"setup.exe", "MZ\x90\x00" + std::string(100, 'x'), 400},
            {"receipt.png", "\x7f" "ELF" + std::string(100, 'x'), 400},
            {"scan.pdf", "%PDF-" + std::string(11u << 20, 'x'), 413},
            {"empty.pdf", "", 400},
        };
        // Two entries carry bytes that are neither picture nor PDF under .exe and .png names; the
        // scan is 11u << 20 = 11534336 bytes plus its prefix and must hit the size cap with 413;
        // the empty file is 400.
        for (const auto &r : refused) {
            auto up = api->upload("/payments/" + id + "/receipt/", "receipt", r.name, r.bytes, max.token, org);
            QVERIFY2(up.status == r.status && !up.error().empty(), qPrintable(up.describe().left(200)));
        }
        // The file is sent under the field name file instead of receipt, so it is refused.
        QCOMPARE(api->upload("/payments/" + id + "/receipt/", "file", "a.png", tinyPng(), max.token, org).status, 400);
        // Vera can see the payment but it is not hers.
        QCOMPARE(api->upload("/payments/" + id + "/receipt/", "receipt", "a.png", tinyPng(), vera.token, org).status, 403);
        // None of the refused uploads left a file behind.
        QCOMPARE(uploadsOnDisk(), before + 1);

        QCOMPARE(api->del("/payments/" + id + "/", max.token, org).status, 204);
        // Deleting the payment also removes its receipt file.
        QCOMPARE(uploadsOnDisk(), before);
    }

    // Once decided, a payment keeps the receipt it was decided on, for its creator and approvers alike.
    void receiptsChangeOnlyWhilePending() {
        const std::string approved = createPayment({{"title", "Taxi"}, {"amount", "30"}}, max);
        const std::string rejected = createPayment({{"title", "Spa"}, {"amount", "300"}}, max);
        std::string seen;
        // Both get a receipt while still pending; the approved one's URL is kept for the checks
        // below.
        for (const auto &id : {approved, rejected}) {
            auto up = api->upload("/payments/" + id + "/receipt/", "receipt", "r.png", tinyPng(), max.token, org);
            QCOMPARE(up.status, 200);
            if (id == approved) seen = str(up.data(), "receipt_url");
        }
        QCOMPARE(api->post("/payments/" + approved + "/status/", {{"status", "approved"}}, owner.token, org).status, 200);
        QCOMPARE(api->post("/payments/" + rejected + "/status/", {{"status", "rejected"}}, owner.token, org).status, 200);

        const std::string pdf = "%PDF-1.4\n%%EOF\n";
        // Taken after those uploads: every later replacement, by creator or owner, on approved,
        // rejected and then paid payments, must be 409 and add no file.
        const int before = uploadsOnDisk();
        QCOMPARE(api->upload("/payments/" + approved + "/receipt/", "receipt", "r.pdf", pdf, max.token, org).status, 409);
        QCOMPARE(api->upload("/payments/" + approved + "/receipt/", "receipt", "r.pdf", pdf, owner.token, org).status, 409);
        QCOMPARE(api->upload("/payments/" + rejected + "/receipt/", "receipt", "r.pdf", pdf, max.token, org).status, 409);
        QCOMPARE(api->post("/payments/" + approved + "/status/", {{"status", "paid"}}, owner.token, org).status, 200);
        QCOMPARE(api->upload("/payments/" + approved + "/receipt/", "receipt", "r.pdf", pdf, max.token, org).status, 409);
        QCOMPARE(uploadsOnDisk(), before);
        Json shown;
        for (const auto &p : api->get("/payments/", owner.token, org).data())
            if (str(p, "id") == approved) shown = p;
        // The list still shows the receipt from before the decision, and that file is still
        // served.
        QCOMPARE(q(str(shown, "receipt_url")), q(seen));
        QCOMPARE(api->raw("GET", seen.substr(seen.find("/files/")), {}).status, 200);
    }

    // Approving needs a second person: an approver's own payment waits for another approver. The owner
    // approves their own only while nobody else may approve at all.
    void nobodyApprovesTheirOwnPayment() {
        Account amy = makeAccount(*api, "amy@example.com", "Amy Approver");
        // Ledger starts with the owner as its only member, so the owner may approve their own
        // payment.
        std::string ledger = str(api->post("/organizations/", {{"name", "Ledger"}}, owner.token).data(), "id");
        auto pay = [&](const Account &who, const char *title) {
            return str(api->post("/payments/", {{"title", title}, {"amount", "5"}}, who.token, ledger).data(), "id");
        };
        auto decide = [&](const std::string &id, const char *status, const Account &who) {
            return api->post("/payments/" + id + "/status/", {{"status", status}}, who.token, ledger).status;
        };
        QCOMPARE(decide(pay(owner, "Alone"), "approved", owner), 200);

        // Amy joins as Manager; from then on each of the two is refused on their own payment and
        // allowed on the other's.
        QCOMPARE(api->post("/organizations/" + ledger + "/members/", {{"email", amy.email}, {"role", "Manager"}},
                           owner.token, ledger).status, 201);
        const std::string ownersOwn = pay(owner, "Owner's");
        const std::string amysOwn = pay(amy, "Amy's");
        QCOMPARE(decide(ownersOwn, "approved", owner), 403);
        QCOMPARE(decide(amysOwn, "approved", amy), 403);
        QCOMPARE(decide(amysOwn, "approved", owner), 200);
        QCOMPARE(decide(ownersOwn, "approved", amy), 200);
        // Withdrawing one's own claim and paying out an approved one are not approvals.
        QCOMPARE(decide(pay(amy, "Withdrawn"), "rejected", amy), 200);
        // Amy's own payment was approved by the owner, so paying it out is allowed to her.
        QCOMPARE(decide(amysOwn, "paid", amy), 200);
    }
};

QTEST_GUILESS_MAIN(AttendancePaymentsTest)
#include "attendancepayments.moc"
