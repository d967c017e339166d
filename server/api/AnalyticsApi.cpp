/*
 * Answers three read-only analytics requests with counts for an organization: a dashboard, the
 * caller's own work, and per-member activity over a time window. Each handler first authenticates
 * the user, reads the organization header and requires "org.view" membership, and only then
 * queries. Issues are tied to an organization only through their project, so every query joins
 * issues to projects. Several figures are written under two JSON keys each.
 */
#include "api/Api.h"
#include "util/Util.h"

namespace vs::api {

namespace {

// Returns the first column of the single row, or 0 when the query yields no row.
template <class... A>
std::int64_t count(Context &ctx, const std::string &sql, const A &...args) {
    auto row = ctx.db.queryOne(sql, args...);
    return row ? row->integer(0) : 0;
}

}  // namespace

void registerAnalyticsRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/analytics/dashboard/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string org = requireOrganizationHeader(req);
        requireMember(ctx, user, org, "org.view");
        // Ends with a space so the "AND …" and "GROUP BY …" tails appended later join cleanly. ?1
        // is the organization in every query built from it.
        const std::string issuesOfOrg = "FROM issues i JOIN projects p ON p.id = i.project_id WHERE p.organization_id = ?1 ";
        std::int64_t projects = count(ctx, "SELECT COUNT(*) FROM projects WHERE organization_id = ?1", org);
        std::int64_t issues = count(ctx, "SELECT COUNT(*) " + issuesOfOrg + "", org);
        // Only the exact status 'done' counts as resolved.
        std::int64_t done = count(ctx, "SELECT COUNT(*) " + issuesOfOrg + "AND i.status = 'done'", org);
        // Counts only members whose status is 'active'; invited or other statuses are left out.
        std::int64_t members = count(ctx, "SELECT COUNT(*) FROM members WHERE organization_id = ?1 AND status = 'active' "
                                          "",
                                     org);
        Json byStatus = Json::object(), byPriority = Json::object();
        // Keys come from the statuses actually present, so a status with no issues is absent
        // rather than 0. The same holds for priorities below.
        for (const auto &r : ctx.db.query("SELECT i.status, COUNT(*) " + issuesOfOrg + "GROUP BY i.status ORDER BY i.status", org))
            byStatus[r.str(0)] = r.integer(1);
        for (const auto &r : ctx.db.query("SELECT i.priority, COUNT(*) " + issuesOfOrg + "GROUP BY i.priority ORDER BY i.priority", org))
            byPriority[r.str(0)] = r.integer(1);
        Json d = Json::object();
        // Each figure goes out under two names, and both always carry the same value.
        d["project_count"] = projects;
        d["total_projects"] = projects;
        d["issue_count"] = issues;
        d["total_issues"] = issues;
        // Every status other than 'done' counts as open. Example: 10 issues with 3 done gives 7.
        d["open_issues"] = issues - done;
        d["open_issue_count"] = issues - done;
        d["resolved_issues"] = done;
        d["done_issues"] = done;
        d["member_count"] = members;
        d["total_members"] = members;
        d["issues_by_status"] = byStatus;
        d["issues_by_priority"] = byPriority;
        sendData(res, d);
    });

    router.add("GET", "/api/v1/analytics/me/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string org = requireOrganizationHeader(req);
        requireMember(ctx, user, org, "org.view");
        // ?2 is the caller. The fragment limits issues to those assigned to them within the
        // organization.
        const std::string mine = "FROM issues i JOIN projects p ON p.id = i.project_id "
                                 "WHERE p.organization_id = ?1 AND i.assigned_to = ?2 ";
        std::int64_t assigned = count(ctx, "SELECT COUNT(*) " + mine + "", org, user.id);
        std::int64_t done = count(ctx, "SELECT COUNT(*) " + mine + "AND i.status = 'done'", org, user.id);
        std::int64_t inProgress = count(ctx, "SELECT COUNT(*) " + mine + "AND i.status = 'in_progress'", org, user.id);
        // Counts issues the caller created, whoever they are assigned to.
        std::int64_t created = count(ctx, "SELECT COUNT(*) FROM issues i JOIN projects p ON p.id = i.project_id "
                                          "WHERE p.organization_id = ?1 AND i.created_by = ?2",
                                     org, user.id);
        // Comments reach the organization through their issue and its project.
        std::int64_t comments = count(ctx, "SELECT COUNT(*) FROM comments c JOIN issues i ON i.id = c.issue_id "
                                           "JOIN projects p ON p.id = i.project_id "
                                           "WHERE p.organization_id = ?1 AND c.author_id = ?2",
                                      org, user.id);
        Json d = Json::object();
        d["total_issues"] = assigned;
        d["assigned_issues"] = assigned;
        d["completed_issues"] = done;
        d["done_issues"] = done;
        d["in_progress_issues"] = inProgress;
        d["in_progress"] = inProgress;
        d["created_issues"] = created;
        d["total_comments"] = comments;
        d["comment_count"] = comments;
        sendData(res, d);
    });

    router.add("GET", "/api/v1/analytics/team-activity/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string org = requireOrganizationHeader(req);
        requireMember(ctx, user, org, "org.view");
        // Defaults to 7 days, with 1 and 365 passed to queryInt as the limits.
        std::int64_t days = queryInt(req, "days", 7, 1, 365);
        // Example: days = 7 subtracts 604,800,000 ms from now. The resulting ISO text is compared
        // as text with updated_at and created_at.
        std::string since = isoFromMs(nowMs() - days * 86400000LL);
        // Per active member over the window: issues assigned to them that changed, how many of those are
        // done, and the comments they wrote.
        auto rows = ctx.db.query(
            "SELECT u.id, u.name, u.email, "
            "(SELECT COUNT(*) FROM issues i JOIN projects p ON p.id = i.project_id "
            " WHERE p.organization_id = ?1 AND i.assigned_to = u.id AND i.updated_at >= ?2), "
            "(SELECT COUNT(*) FROM issues i JOIN projects p ON p.id = i.project_id "
            " WHERE p.organization_id = ?1 AND i.assigned_to = u.id AND i.status = 'done' AND i.updated_at >= ?2), "
            "(SELECT COUNT(*) FROM comments c JOIN issues i ON i.id = c.issue_id JOIN projects p ON p.id = i.project_id "
            " WHERE p.organization_id = ?1 AND c.author_id = u.id AND c.created_at >= ?2) "
            "FROM members m JOIN users u ON u.id = m.user_id WHERE m.organization_id = ?1 AND m.status = 'active' "
            "ORDER BY m.created_at, m.rowid",
            org, since);
        // Rows come in the order members joined, with rowid breaking ties. Columns 3 to 5 are the
        // three subquery counts.
        Json members = Json::array();
        std::int64_t issues = 0, completed = 0, comments = 0;
        for (const auto &r : rows) {
            Json m = Json::object();
            m["user_id"] = r.str(0);
            // Falls back to the email address when the member has no name.
            m["name"] = r.str(1).empty() ? r.str(2) : r.str(1);
            m["email"] = r.str(2);
            m["total_issues"] = r.integer(3);
            m["completed"] = r.integer(4);
            m["comments"] = r.integer(5);
            // The totals are plain sums over the member rows, so issues of people who are not
            // active members are not counted.
            issues += r.integer(3);
            completed += r.integer(4);
            comments += r.integer(5);
            members.push_back(std::move(m));
        }
        Json d = Json::object();
        d["days"] = days;
        d["members"] = members;
        d["total_issues"] = issues;
        d["completed_issues"] = completed;
        d["total_comments"] = comments;
        sendData(res, d);
    });
}

}  // namespace vs::api
