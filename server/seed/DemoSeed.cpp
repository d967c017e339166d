/*
 * Fills an empty database with a demo workspace: two users, one organization with the second user
 * as a member, three projects of issues with labels, comments, subtasks, activity and
 * notifications, then a week of attendance, payments and chat history. seedDemo opens one
 * transaction before anything else and passes it to the helpers that need it, so every row is
 * committed together at the end. If any user already exists, it returns false before writing.
 * Every timestamp is counted back from the current time, so the demo history always sits in the
 * recent past whenever it is seeded.
 */
#include "seed/DemoSeed.h"

#include "api/Api.h"
#include "api/Chat.h"
#include "api/Events.h"
#include "util/Util.h"

#include <cstdio>
#include <ctime>
#include <map>

namespace vs::seed {

using api::Json;

namespace {

// One seeded issue: `assignee` indexes the people array in seedDemo, and `labels` holds indexes
// into the organization's labels in creation order, so an index of 4 needs at least five labels.
struct DemoIssue {
    const char *title;
    const char *description;
    const char *status;
    const char *priority;
    int assignee;  // 0 none, 1 owner, 2 member
    std::vector<int> labels;
};

// A project and its issues; position and creation time come from the order of the issues.
struct DemoProject {
    const char *name;
    const char *description;
    std::vector<DemoIssue> issues;
};

// The server's local date `daysAgo` days back, as attendance dates are kept.
std::string localDate(int daysAgo) {
    // Subtracts whole days in seconds from now and then converts to local time. For example,
    // daysAgo 1 at 10:00 gives yesterday's date.
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // tm_year counts from 1900 and tm_mon from zero, hence the two corrections.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Last week's attendance (today is left for the people to check in) and payments in every status.
void seedAttendanceAndPayments(api::Context &ctx, const std::string &org, const api::User &owner,
                               const api::User &member) {
    std::string now = nowIso();
    // Each day inserts two rows, the owner's and then the member's; n is 0 for the first of the
    // two and 1 for the second.
    for (int day = 1; day <= 6; ++day) {
        int n = 0;
        for (const api::User *who : {&owner, &member}) {
            // The member is late on day 3 and on leave on day 5; every other row is present.
            const char *status = (day == 3 && who == &member) ? "late" : (day == 5 && who == &member) ? "leave" : "present";
            bool away = std::string(status) == "leave";
            // Leave rows get no check-in or check-out time and carry the note; other rows get
            // 08:55 to 17:30 for the owner and 09:41 to 18:05 for the member.
            ctx.db.exec("INSERT INTO attendance (id, organization_id, user_id, date, status, check_in_time, "
                        "check_out_time, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        newUuid(), org, who->id, localDate(day), status,
                        away ? std::optional<std::string>() : std::optional<std::string>(n ? "09:41:00" : "08:55:00"),
                        away ? std::optional<std::string>() : std::optional<std::string>(n ? "18:05:00" : "17:30:00"),
                        away ? std::optional<std::string>("Dentist appointment") : std::optional<std::string>(), now, now);
            ++n;
        }
    }

    // Category name to id for this organization. A name in the table below that the organization
    // lacks makes operator[] store an empty id.
    std::map<std::string, std::string> category;
    for (const auto &r : ctx.db.query("SELECT name, id FROM payment_categories WHERE organization_id = ?", org))
        category[r.str(0)] = r.str(1);
    struct DemoPayment {
        const char *title;
        const char *description;
        std::int64_t cents;
        const char *category;
        const char *status;
        int daysAgo;
        bool byMember;
    };
    const DemoPayment payments[] = {
        {"Train tickets to the client workshop", "Return trip, second class.", 18640, "Travel", "paid", 20, true},
        {"Team lunch after the release", "Eight people.", 21450, "Meals", "approved", 9, false},
        {"Design tool licence", "Annual plan for two seats.", 57600, "Software", "paid", 14, false},
        {"Standing desk", "Not in this quarter's budget.", 64900, "Equipment", "rejected", 6, true},
        {"Printer paper and toner", "", 8995, "Office Supplies", "approved", 4, true},
        {"Taxi from the airport", "Late flight, no trains.", 4250, "Travel", "pending", 2, true},
        {"Conference ticket", "Early-bird price.", 39900, "Other", "pending", 1, false},
    };
    for (const auto &d : payments) {
        api::NewPayment p;
        p.organizationId = org;
        p.title = d.title;
        p.description = d.description;
        p.amountMinor = d.cents;
        p.categoryId = category[d.category];
        p.status = d.status;
        // Keeps the first ten characters of the ISO timestamp, its date part; daysAgo 20 gives the
        // date twenty days back.
        p.paymentDate = isoFromMs(nowMs() - static_cast<std::int64_t>(d.daysAgo) * 86400000).substr(0, 10);
        p.createdBy = d.byMember ? member.id : owner.id;
        // Every status except pending records the owner as approver, so the rejected payment has
        // one too.
        if (std::string(d.status) != "pending") p.approvedBy = owner.id;
        p.createdAt = isoFromMs(nowMs() - static_cast<std::int64_t>(d.daysAgo) * 86400000);
        std::string id = api::insertPayment(ctx, p);
        // The activity has no project, so the project argument is nullopt.
        api::logActivity(ctx, org, std::nullopt, p.createdBy, "created", "payment", id, Json::object({{"title", d.title}}));
    }
}

// Chat history: a busy default room (a few hundred messages, so paging shows), a quieter one, a
// private room and a direct conversation, with replies, reactions, a pin and read marks.
void seedDemoChat(api::Context &ctx, api::Tx &tx, const std::string &org, const api::User &owner,
                  const api::User &member) {
    // Creates four rooms: two public, one private shared with the member, and a direct
    // conversation, which has no name or description.
    std::string general = api::createChatRoom(ctx, org, owner.id, "general",
                                               "Announcements and talk for the whole workspace", "public", true, {});
    std::string random = api::createChatRoom(ctx, org, owner.id, "random", "Anything that is not work", "public",
                                              false, {});
    std::string leads = api::createChatRoom(ctx, org, owner.id, "release-planning", "Dates and scope of the next release",
                                             "private", false, {member.id});
    std::string direct = api::createChatRoom(ctx, org, owner.id, "", "", "dm", false, {member.id});
    // The topic is written directly on the room row after it is created.
    ctx.db.exec("UPDATE chat_rooms SET topic = ? WHERE id = ?", "Release 1.0 ships on Friday", general);

    const char *lines[] = {
        "Good morning, everyone!",
        "The landing page draft is up for review.",
        "Can someone look at the failing build?",
        "On it, looks like a flaky test.",
        "Stand-up in five minutes.",
        "I moved the footer links issue to In Progress.",
        "Thanks! That was quick.",
        "Who owns the accessibility audit this sprint?",
        "I do. Contrast checks are done, focus order is next.",
        "Lunch anyone?",
        "The crash on start is fixed on main.",
        "Great news, I will tell the testers.",
        "Please update your issues before the planning meeting.",
        "Does the new theme work in dark mode?",
        "Mostly, a few icons need another colour.",
        "Release notes draft is in the wiki.",
        "@Max Member can you check the expense export?",
        "Sure, after the review.",
        "Deploy finished without errors.",
        "Have a good evening!",
    };
    const std::size_t lineCount = sizeof(lines) / sizeof(lines[0]);
    const api::User *people[] = {&owner, &member};
    // 22 to 28 minutes apart, the newest half an hour ago: a seeded time in the future would sort
    // after every new message and hold unread counts still until it passed.
    constexpr std::size_t kGeneralMessages = 320;
    // Gap before message i is 22 minutes plus i % 7 minutes, so 22 to 28. The first loop walks t
    // back by the sum of all 320 gaps; the second adds the same gaps in the same order, so the
    // last message lands exactly thirty minutes before now.
    auto gap = [](std::size_t i) { return 22LL * 60000 + static_cast<std::int64_t>(i % 7) * 60000; };
    std::int64_t t = nowMs() - 30LL * 60000;
    for (std::size_t i = 0; i < kGeneralMessages; ++i) t -= gap(i);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kGeneralMessages; ++i) {
        t += gap(i);
        // Picks the author by (i/2 + i%3) % 2, which mixes the two people instead of strictly
        // alternating: i = 0 is the owner, i = 1 to 4 the member, i = 5 the owner again.
        const api::User &author = *people[(i / 2 + i % 3) % 2];
        std::optional<std::string> replyTo;
        // Messages 5, 28, 51 and so on reply to the message just before them.
        if (i % 23 == 5 && !ids.empty()) replyTo = ids.back();
        ids.push_back(api::insertChatMessage(ctx, tx, org, general, author.id, lines[i % lineCount], "text", replyTo, t));
    }
    // Every 17th message from the first gets the owner's reaction, which makes 19 messages out of
    // 320. Those whose index is even (0, 34, 68 and so on) also get the member's.
    for (std::size_t i = 0; i < ids.size(); i += 17) {
        ctx.db.exec("INSERT INTO chat_reactions (id, message_id, user_id, emoji, created_at) VALUES (?, ?, ?, ?, ?)",
                    newUuid(), ids[i], owner.id, "\xF0\x9F\x91\x8D", nowIso());
        if (i % 2 == 0)
            ctx.db.exec("INSERT INTO chat_reactions (id, message_id, user_id, emoji, created_at) VALUES (?, ?, ?, ?, ?)",
                        newUuid(), ids[i], member.id, "\xF0\x9F\x8E\x89", nowIso());
    }
    // Pins the sixth-newest message.
    ctx.db.exec("UPDATE chat_messages SET is_pinned = 1, pinned_by = ?, pinned_at = ? WHERE id = ?", owner.id, nowIso(),
                ids[ids.size() - 6]);
    // Copies the room and creation time of the given message into a read mark through INSERT ...
    // SELECT; a message id that matches no row inserts nothing.
    auto markRead = [&ctx](const std::string &user, const std::string &messageId) {
        ctx.db.exec("INSERT INTO chat_reads (room_id, user_id, last_read_at, last_read_id) "
                    "SELECT room_id, ?, created_at, id FROM chat_messages WHERE id = ?",
                    user, messageId);
    };
    // In the default room the owner has read up to the third-newest message, leaving 2 unread, and
    // the member up to the twelfth-newest, leaving 11.
    markRead(owner.id, ids[ids.size() - 3]);
    markRead(member.id, ids[ids.size() - 12]);

    // Four messages in the second room, 90 minutes apart, starting 90 minutes after two days ago;
    // the author follows the parity of the timestamp in whole minutes.
    std::int64_t r = nowMs() - 2LL * 86400000;
    for (const char *text : {"Anyone watching the match tonight?", "Only the second half.",
                             "The coffee machine is fixed!", "Finally."}) {
        r += 90LL * 60000;
        api::insertChatMessage(ctx, tx, org, random, (r / 60000) % 2 ? owner.id : member.id, text, "text", std::nullopt, r);
    }
    // The private room and the direct conversation start one day back, with later messages 5, 10
    // and 11 minutes after that.
    r = nowMs() - 86400000;
    api::insertChatMessage(ctx, tx, org, leads, owner.id, "Can we cut the offline list from 1.0?", "text", std::nullopt, r);
    api::insertChatMessage(ctx, tx, org, leads, member.id, "Yes, it is blocked anyway.", "text", std::nullopt,
                           r + 300000);
    api::insertChatMessage(ctx, tx, org, direct, member.id, "Do you have a minute for the access review?", "text",
                           std::nullopt, r + 600000);
    api::insertChatMessage(ctx, tx, org, direct, owner.id, "In ten minutes, I will call you.", "text", std::nullopt,
                           r + 660000);
}

}  // namespace

// The transaction is opened before the emptiness check, so the check and all writes share it.
bool seedDemo(api::Context &ctx) {
    api::Tx tx(ctx.db);
    // Seeding runs only on a database without users; otherwise nothing is added.
    if (ctx.db.queryOne("SELECT 1 FROM users LIMIT 1")) return false;

    // Each User is built from the id that createUser returns plus the same email and display name.
    api::User owner{api::createUser(ctx, "owner@example.com", "Olivia Owner"), "owner@example.com", "Olivia Owner"};
    api::User member{api::createUser(ctx, "member@example.com", "Max Member"), "member@example.com", "Max Member"};
    std::string org = api::createOrganization(ctx, owner, "Demo Workspace");

    // The Developer role is expected to exist once the organization is created; the row is
    // dereferenced below without a check.
    auto developer = ctx.db.queryOne("SELECT id FROM roles WHERE organization_id = ? AND name = 'Developer'", org);
    std::string now = nowIso();
    std::string memberId = newUuid();
    ctx.db.exec("INSERT INTO members (id, organization_id, user_id, email, role_id, status, joined_at, created_at) "
                "VALUES (?, ?, ?, ?, ?, 'active', ?, ?)",
                memberId, org, member.id, member.email, developer->str(0), now, now);
    api::notify(ctx, tx, member.id, org, "member_invited", "You were added to Demo Workspace",
                "Olivia Owner added you to Demo Workspace as Developer",
                Json::object({{"organization_id", org}, {"member_id", memberId}}));
    api::logActivity(ctx, org, std::nullopt, owner.id, "invited", "member", memberId,
                     Json::object({{"email", member.email}, {"role", "Developer"}}));

    // Ordered by created_at and then rowid, so labels created in the same instant keep a fixed
    // index for DemoIssue::labels.
    std::vector<std::string> labels;
    for (const auto &r : ctx.db.query("SELECT id FROM labels WHERE organization_id = ? ORDER BY created_at, rowid", org))
        labels.push_back(r.str(0));

    const std::vector<DemoProject> projects = {
        {"Website Redesign",
         "A fresh look for the public website: new layout, faster pages and an accessible colour palette.",
         {
             {"Design the new landing page", "Hero section, feature grid and a clear call to action.", "done", "high", 1, {1}},
             {"Fix broken links in the footer", "Several footer links point to pages that no longer exist.", "todo", "low", 2, {0}},
             {"Improve page load time", "Compress images and defer non-critical scripts.", "in_progress", "critical", 2, {2, 4}},
             {"Accessibility audit", "Check contrast, focus order and screen-reader labels.", "review", "medium", 1, {2}},
             {"Migrate blog to the new theme", "Waiting for the content team to freeze the blog.", "blocked", "medium", 0, {}},
             {"Write style guide", "Typography, colours and components in one place.", "todo", "low", 0, {3}},
         }},
        {"Mobile App",
         "The companion app for phones: sign-in, notifications and a quick view of assigned issues.",
         {
             {"Crash on start with an empty cache", "Reproducible on a fresh install.", "in_progress", "critical", 2, {0, 4}},
             {"Push notification settings", "Let people choose which events notify them.", "todo", "medium", 1, {1}},
             {"Dark mode", "Follow the system appearance.", "review", "low", 2, {1}},
             {"Offline issue list", "Show the last loaded issues without a connection.", "blocked", "high", 0, {1}},
             {"Release 1.0 to testers", "Build, sign and hand out the first test release.", "done", "high", 1, {}},
         }},
        {"Internal Tools",
         "Scripts and dashboards that keep the team running.",
         {
             {"Nightly backup check", "Alert when the nightly backup is missing or too small.", "todo", "high", 2, {2}},
             {"Onboarding checklist", "One page with everything a new teammate needs.", "done", "low", 1, {3}},
             {"Expense report export", "CSV export of monthly expenses.", "in_progress", "medium", 1, {1}},
             {"Access review", "Review who can reach production systems.", "review", "critical", 2, {4}},
             {"Replace the old build server", "Blocked until the new machine arrives.", "blocked", "medium", 0, {2}},
         }},
    };

    // Each call to stamp moves the shared clock 37 minutes ahead. There are 16 issue stamps and 20
    // comment stamps, 36 calls in all, so they span 1332 minutes from six days back.
    std::int64_t t = nowMs() - 6LL * 86400000;  // spread the history over the last week
    auto stamp = [&t] {
        t += 37LL * 60000;
        return isoFromMs(t);
    };
    // Indexed by DemoIssue::assignee; index 0 gives nullptr, meaning unassigned.
    const api::User *people[] = {nullptr, &owner, &member};
    for (const auto &proj : projects) {
        std::string projectId = api::createProject(ctx, tx, owner, org, proj.name, proj.description);
        // Per-status counters within one project, so the issues in each status get positions 0, 1,
        // 2 in table order.
        std::map<std::string, int> positions;
        int index = 0;
        for (const auto &di : proj.issues) {
            std::string id = newUuid();
            std::string created = stamp();
            const api::User *assignee = people[di.assignee];
            // The member creates the issues assigned to the owner; the owner creates all others,
            // including the unassigned ones.
            const api::User &creator = di.assignee == 1 ? member : owner;
            ctx.db.exec("INSERT INTO issues (id, project_id, title, description, status, priority, position, "
                        "assigned_to, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        id, projectId, di.title, di.description, di.status, di.priority, positions[di.status]++,
                        assignee ? std::optional<std::string>(assignee->id) : std::nullopt, creator.id, created, created);
            int pos = 0;
            // labels.at throws if an index is beyond the organization's labels, and the exception
            // abandons the whole seed before commit.
            for (int l : di.labels)
                ctx.db.exec("INSERT INTO issue_labels (issue_id, label_id, position) VALUES (?, ?, ?)", id,
                            labels.at(static_cast<std::size_t>(l)), pos++);
            api::logActivity(ctx, org, projectId, creator.id, "created", "issue", id, Json::object({{"title", di.title}}));
            if (assignee) {
                api::logActivity(ctx, org, projectId, creator.id, "assigned", "issue", id,
                                 Json::object({{"assigned_to", assignee->id}}));
                api::notify(ctx, tx, assignee->id, org, "issue_assigned", std::string("Issue assigned: ") + di.title,
                            (creator.name) + " assigned " + di.title + " to you", Json::object({{"issue_id", id}}));
            }
            if (std::string(di.status) != "todo")
                api::logActivity(ctx, org, projectId, creator.id, "moved", "issue", id,
                                 Json::object({{"from", "todo"}, {"to", di.status}}));

            // A short thread and a checklist on every other issue.
            if (index++ % 2 == 0 || std::string(di.priority) == "critical") {
                // The index is always advanced first, so issues 0, 2 and 4 of each project get a
                // thread. A critical issue at an odd index gets one too, as the access review
                // does, making 10 threads in all.
                std::string c1 = newUuid(), c2 = newUuid();
                ctx.db.exec("INSERT INTO comments (id, issue_id, author_id, body, created_at, updated_at) "
                            "VALUES (?, ?, ?, ?, ?, NULL)",
                            c1, id, owner.id, "@Max Member could you take a look at this one?", stamp());
                ctx.db.exec("INSERT INTO comments (id, issue_id, author_id, body, created_at, updated_at) "
                            "VALUES (?, ?, ?, ?, ?, NULL)",
                            c2, id, member.id, "On it. I will post an update by the end of the day.", stamp());
                api::logActivity(ctx, org, projectId, owner.id, "commented on", "issue", id, Json::object({{"comment_id", c1}}));
                api::logActivity(ctx, org, projectId, member.id, "commented on", "issue", id, Json::object({{"comment_id", c2}}));
                // The mention notification goes to the member for the owner's comment, and the
                // reply notification goes to the owner.
                api::notify(ctx, tx, member.id, org, "mention", "Olivia Owner mentioned you",
                            std::string("On ") + di.title + ": @Max Member could you take a look at this one?",
                            Json::object({{"issue_id", id}, {"comment_id", c1}}));
                api::notify(ctx, tx, owner.id, org, "issue_commented", std::string("New comment on ") + di.title,
                            "Max Member: On it. I will post an update by the end of the day.",
                            Json::object({{"issue_id", id}, {"comment_id", c2}}));
                int sp = 0;
                for (const char *title : {"Investigate", "Implement", "Verify"}) {
                    bool done = std::string(di.status) == "done" || (sp == 0 && std::string(di.status) != "todo");
                    ctx.db.exec("INSERT INTO subtasks (id, issue_id, title, is_completed, position, created_at, updated_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                                newUuid(), id, title, done, sp, created, created);
                    ++sp;
                }
            }
        }
    }
    // A notification with no data, not tied to any seeded change.
    api::notify(ctx, tx, owner.id, org, "issue_updated", "Issue updated: Release 1.0 to testers",
                "Max Member changed the status of Release 1.0 to testers to Done", Json::object());
    // Attendance, payments and chat follow the projects within the same transaction.
    seedAttendanceAndPayments(ctx, org, owner, member);
    seedDemoChat(ctx, tx, org, owner, member);
    // Everything seeded above becomes visible only at this commit.
    tx.commit();
    return true;
}

}  // namespace vs::seed
