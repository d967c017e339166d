/*
 * Builds the ordered list of schema migration steps, each pairing an SQLite script with a
 * PostgreSQL script for the same change. Most PostgreSQL scripts come from passing the SQLite text
 * through pg::schema. Some steps add PostgreSQL-only SQL after that converted text. Where SQLite
 * functions such as randomblob or json_valid have no direct counterpart, a step uses hand-written
 * PostgreSQL SQL instead. The plain-text description column follows one rule on both engines:
 * plainTextSql writes it as an SQLite expression that plainDescriptionStep embeds in a backfill
 * and two triggers, and a plpgsql function repeats it. schemaMigrations builds the list once, and
 * each step's SQL only refers to tables made by that step or an earlier one.
 */
#include "store/Schema.h"

#include "store/PgSql.h"

namespace vs::store {

namespace {

// SQL for the plain text of the description `d`: the string inserts of a rich-text document joined in
// order, or `d` unchanged when it is not such a document.
std::string plainTextSql(const std::string &d) {
    // `d` is pasted in verbatim five times, so it must be an SQL expression such as a column name,
    // and it is evaluated once per occurrence. The NOT EXISTS check uses the fact that json_type
    // returns NULL for a missing path, so an element with no "insert" key fails the check. A
    // non-object element fails it too. Only text inserts are joined, so embeds are skipped. The
    // aggregate runs as a window ordered by the array index key, which fixes the join order, and
    // the full frame gives every row the whole string before LIMIT 1 keeps one row. For example,
    // '[{"insert":"Hi "},{"insert":{"image":"x"}},{"insert":"there"}]' gives 'Hi there'. '[]'
    // yields no rows, so COALESCE returns ''. The input 'hello' fails json_valid and '{}' is not
    // an array, so both come back unchanged.
    return "CASE WHEN json_valid(" + d + ") AND json_type(" + d + ") = 'array' AND NOT EXISTS (SELECT 1 FROM json_each(" +
           d + ") WHERE type <> 'object' OR json_type(value, '$.insert') IS NULL) THEN COALESCE((SELECT group_concat(t, '') "
           "OVER (ORDER BY k ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) FROM (SELECT key AS k, "
           "json_extract(value, '$.insert') AS t FROM json_each(" + d + ") WHERE json_type(value, '$.insert') = 'text') "
           "LIMIT 1), '') ELSE " + d + " END";
}

// Produces the SQLite script for the plain-text step. The script adds description_text, fills it
// for existing rows, and then installs two triggers that recompute it after each write. The order
// matters: the column must exist before the backfill UPDATE and before any trigger body that names
// it. The DEFAULT '' lets the NOT NULL column be added to a table that already has rows.
std::string plainDescriptionStep() {
    // The triggers run AFTER the write and issue a second UPDATE matched by rowid. This works
    // because issues keeps its implicit rowid, since it is not declared WITHOUT ROWID. The update
    // trigger fires only on changes to description. Its own write touches only description_text,
    // so it does not fire itself again. An insert that sets description runs the insert trigger
    // once.
    return "ALTER TABLE issues ADD COLUMN description_text TEXT NOT NULL DEFAULT '';\n"
           "UPDATE issues SET description_text = " + plainTextSql("description") + ";\n"
           "CREATE TRIGGER issues_description_text_insert AFTER INSERT ON issues BEGIN "
           "UPDATE issues SET description_text = " + plainTextSql("NEW.description") + " WHERE rowid = NEW.rowid; END;\n"
           "CREATE TRIGGER issues_description_text_update AFTER UPDATE OF description ON issues BEGIN "
           "UPDATE issues SET description_text = " + plainTextSql("NEW.description") + " WHERE rowid = NEW.rowid; END;\n";
}

// The first schema: accounts, organizations, projects, issues and the realtime store.
const char *kCoreTables = R"SQL(
CREATE TABLE files (
    id TEXT PRIMARY KEY,
    stored_name TEXT NOT NULL UNIQUE,
    filename TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL DEFAULT '',
    avatar_file_id TEXT REFERENCES files(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE otp_codes (
    email TEXT PRIMARY KEY,
    code_hash TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE organizations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    owner_id TEXT NOT NULL REFERENCES users(id),
    avatar_file_id TEXT REFERENCES files(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE roles (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 0,
    permissions TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    UNIQUE (organization_id, name)
);
CREATE TABLE members (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    email TEXT NOT NULL,
    role_id TEXT REFERENCES roles(id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    joined_at TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (organization_id, email)
);
CREATE INDEX members_user ON members(user_id);
CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'active',
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX projects_org ON projects(organization_id, created_at);
CREATE TABLE kanban_columns (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    status_key TEXT NOT NULL,
    position INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (project_id, status_key)
);
CREATE TABLE issues (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'todo',
    priority TEXT NOT NULL DEFAULT 'medium',
    position INTEGER NOT NULL DEFAULT 0,
    assigned_to TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX issues_project ON issues(project_id, status, position);
CREATE INDEX issues_project_created ON issues(project_id, created_at);
CREATE INDEX issues_assignee ON issues(assigned_to);
CREATE TABLE labels (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX labels_org ON labels(organization_id);
CREATE TABLE issue_labels (
    issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,
    label_id TEXT NOT NULL REFERENCES labels(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (issue_id, label_id)
) WITHOUT ROWID;
CREATE TABLE comments (
    id TEXT PRIMARY KEY,
    issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,
    author_id TEXT NOT NULL REFERENCES users(id),
    body TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT
);
CREATE INDEX comments_issue ON comments(issue_id, created_at);
CREATE INDEX comments_author ON comments(author_id, created_at);
CREATE TABLE subtasks (
    id TEXT PRIMARY KEY,
    issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    is_completed INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX subtasks_issue ON subtasks(issue_id, position);
CREATE TABLE attachments (
    id TEXT PRIMARY KEY,
    issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,
    file_id TEXT NOT NULL REFERENCES files(id),
    uploaded_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL
);
CREATE INDEX attachments_issue ON attachments(issue_id, created_at);
CREATE TABLE notifications (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    organization_id TEXT REFERENCES organizations(id) ON DELETE CASCADE,
    notification_type TEXT NOT NULL,
    title TEXT NOT NULL,
    message TEXT NOT NULL,
    data TEXT NOT NULL DEFAULT '{}',
    read INTEGER NOT NULL DEFAULT 0,
    rt_key TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX notifications_user ON notifications(user_id, organization_id, created_at);
CREATE TABLE push_tokens (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    token TEXT NOT NULL,
    platform TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (user_id, token)
) WITHOUT ROWID;
CREATE TABLE activity (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    project_id TEXT,
    actor_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    action TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    metadata TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL
);
CREATE INDEX activity_org ON activity(organization_id, created_at);
CREATE INDEX activity_project ON activity(project_id, created_at);
CREATE TABLE rtdb_nodes (
    location TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (location, key)
) WITHOUT ROWID;
)SQL";

// Attendance and payments.
const char *kPaymentTables = R"SQL(
CREATE TABLE attendance (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    date TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'present',
    check_in_time TEXT,
    check_out_time TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (organization_id, user_id, date)
);
CREATE INDEX attendance_org_date ON attendance(organization_id, date);
CREATE TABLE payment_categories (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    color TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (organization_id, name)
);
CREATE TABLE payments (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
    currency TEXT NOT NULL DEFAULT 'USD',
    category_id TEXT REFERENCES payment_categories(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    payment_date TEXT NOT NULL,
    receipt_file_id TEXT REFERENCES files(id) ON DELETE SET NULL,
    created_by TEXT NOT NULL REFERENCES users(id),
    approved_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX payments_org ON payments(organization_id, created_at);
CREATE INDEX payments_org_status ON payments(organization_id, status, created_at);
)SQL";

// Organizations made before the payment tables get the default categories too.
const char *kDefaultCategories = R"SQL(
INSERT INTO payment_categories (id, organization_id, name, color, position, created_at)
SELECT lower(hex(randomblob(16))), o.id, d.name, d.color, d.position, o.created_at
FROM organizations o CROSS JOIN (
    SELECT 'Travel' AS name, '#3B82F6' AS color, 0 AS position UNION ALL
    SELECT 'Meals', '#F59E0B', 1 UNION ALL SELECT 'Office Supplies', '#10B981', 2 UNION ALL
    SELECT 'Software', '#8B5CF6', 3 UNION ALL SELECT 'Equipment', '#EF4444', 4 UNION ALL
    SELECT 'Other', '#6B7280', 5) d;
)SQL";

// Webhook subscriptions and their deliveries; a delivery keeps its payload so that every attempt sends
// the same bytes, and pending ones are picked up again after a restart.
const char *kWebhookTables = R"SQL(
CREATE TABLE webhooks (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    url TEXT NOT NULL,
    events TEXT NOT NULL DEFAULT '[]',
    description TEXT NOT NULL DEFAULT '',
    secret TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX webhooks_org ON webhooks(organization_id, is_active);
CREATE TABLE webhook_deliveries (
    id TEXT PRIMARY KEY,
    webhook_id TEXT NOT NULL REFERENCES webhooks(id) ON DELETE CASCADE,
    event_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    response_status_code INTEGER,
    attempt_count INTEGER NOT NULL DEFAULT 0,
    error_message TEXT,
    next_attempt_at INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    delivered_at TEXT
);
CREATE INDEX webhook_deliveries_webhook ON webhook_deliveries(webhook_id, created_at);
CREATE INDEX webhook_deliveries_due ON webhook_deliveries(status, next_attempt_at);
)SQL";

// Team chat. Messages are never removed (a deleted one keeps its row as a placeholder), and history
// pages by (created_at, id).
const char *kChatTables = R"SQL(
CREATE TABLE chat_rooms (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    slug TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    topic TEXT NOT NULL DEFAULT '',
    room_type TEXT NOT NULL CHECK (room_type IN ('public', 'private', 'dm')),
    is_archived INTEGER NOT NULL DEFAULT 0,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (organization_id, slug)
);
CREATE UNIQUE INDEX chat_rooms_default ON chat_rooms(organization_id) WHERE is_default = 1;
CREATE TABLE chat_room_members (
    room_id TEXT NOT NULL REFERENCES chat_rooms(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    joined_at TEXT NOT NULL,
    PRIMARY KEY (room_id, user_id)
) WITHOUT ROWID;
CREATE INDEX chat_room_members_user ON chat_room_members(user_id);
CREATE TABLE chat_messages (
    id TEXT PRIMARY KEY,
    room_id TEXT NOT NULL REFERENCES chat_rooms(id) ON DELETE CASCADE,
    author_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    content TEXT NOT NULL,
    message_type TEXT NOT NULL DEFAULT 'text',
    reply_to TEXT,
    is_edited INTEGER NOT NULL DEFAULT 0,
    edited_at TEXT,
    is_pinned INTEGER NOT NULL DEFAULT 0,
    pinned_by TEXT,
    pinned_at TEXT,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    deleted_at TEXT,
    rt_key TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX chat_messages_room ON chat_messages(room_id, created_at, id);
CREATE INDEX chat_messages_pinned ON chat_messages(room_id, pinned_at) WHERE is_pinned = 1;
CREATE TABLE chat_reactions (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    emoji TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (message_id, user_id, emoji)
);
CREATE TABLE chat_mentions (
    message_id TEXT NOT NULL REFERENCES chat_messages(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY (message_id, user_id)
) WITHOUT ROWID;
CREATE TABLE chat_reads (
    room_id TEXT NOT NULL REFERENCES chat_rooms(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    last_read_at TEXT NOT NULL,
    last_read_id TEXT NOT NULL,
    PRIMARY KEY (room_id, user_id)
) WITHOUT ROWID;
CREATE TABLE chat_reminders (
    id TEXT PRIMARY KEY,
    room_id TEXT NOT NULL REFERENCES chat_rooms(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    due_at INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX chat_reminders_due ON chat_reminders(due_at);
)SQL";

// Realtime locations are readable without a login: drop notification text and issue records stored
// there by earlier versions. Comment activity reads as a sentence ("commented on" an issue).
const char *kRealtimeFixes = R"SQL(
UPDATE rtdb_nodes SET value = json_remove(value, '$.data.notification.title', '$.data.notification.message',
                                          '$.data.notification.data', '$.data.notification.organization_id')
 WHERE location LIKE 'user_notifications/%' AND json_valid(value);
UPDATE rtdb_nodes SET value = json_remove(value, '$.data.issue')
 WHERE location LIKE 'project_events/%' AND json_valid(value) AND json_extract(value, '$.event') = 'issue_created';
UPDATE activity SET action = 'commented on', entity_type = 'issue',
                    entity_id = COALESCE(json_extract(metadata, '$.issue_id'), entity_id),
                    metadata = json_set(metadata, '$.comment_id', entity_id)
 WHERE action = 'commented' AND entity_type = 'comment' AND json_valid(metadata);
)SQL";

// PostgreSQL: the one SQLite table function the routes use, json_each over an array of text, which
// they call as "IN (SELECT value FROM json_each(?))"; and, as only this store has several servers, the
// realtime changes too large for one notification between them, which travel by row id.
const char *kPgHelpers = R"SQL(
CREATE FUNCTION json_each(doc text) RETURNS TABLE (value text) LANGUAGE sql IMMUTABLE
    AS $$ SELECT json_array_elements_text(doc::json) $$;
CREATE TABLE realtime_outbox (
    rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    payload text NOT NULL,
    created_at bigint NOT NULL
);
CREATE INDEX realtime_outbox_created ON realtime_outbox(created_at);
)SQL";

// PostgreSQL: the same defaults, with identifiers from md5 of random text (32 hex digits, as above).
const char *kPgDefaultCategories = R"SQL(
INSERT INTO payment_categories (id, organization_id, name, color, position, created_at)
SELECT md5(random()::text || clock_timestamp()::text || o.id || d.name), o.id, d.name, d.color, d.position, o.created_at
FROM organizations o CROSS JOIN (
    SELECT 'Travel' AS name, '#3B82F6' AS color, 0 AS position UNION ALL
    SELECT 'Meals', '#F59E0B', 1 UNION ALL SELECT 'Office Supplies', '#10B981', 2 UNION ALL
    SELECT 'Software', '#8B5CF6', 3 UNION ALL SELECT 'Equipment', '#EF4444', 4 UNION ALL
    SELECT 'Other', '#6B7280', 5) d;
)SQL";

// PostgreSQL: the plain text of a description, by the same rule as plainTextSql, kept by a trigger.
const char *kPgPlainDescription = R"SQL(
ALTER TABLE issues ADD COLUMN description_text text COLLATE "C" NOT NULL DEFAULT '';
CREATE FUNCTION velmora_plain_text(d text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    doc jsonb;
    op jsonb;
    result text := '';
BEGIN
    BEGIN
        doc := d::jsonb;
    EXCEPTION WHEN others THEN
        RETURN d;
    END;
    IF jsonb_typeof(doc) <> 'array' THEN
        RETURN d;
    END IF;
    FOR op IN SELECT e FROM jsonb_array_elements(doc) AS e LOOP
        IF jsonb_typeof(op) <> 'object' OR NOT (op ? 'insert') THEN
            RETURN d;
        END IF;
        IF jsonb_typeof(op -> 'insert') = 'string' THEN
            result := result || (op ->> 'insert');
        END IF;
    END LOOP;
    RETURN result;
END
$$;
CREATE FUNCTION velmora_issue_text() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.description_text := velmora_plain_text(NEW.description);
    RETURN NEW;
END
$$;
CREATE TRIGGER issues_description_text BEFORE INSERT OR UPDATE OF description ON issues
    FOR EACH ROW EXECUTE FUNCTION velmora_issue_text();
UPDATE issues SET description_text = velmora_plain_text(description);
)SQL";

// Used for steps that need nothing PostgreSQL-specific. The second script is just pg::schema
// applied to the same SQL. The webhook and chat tables take this path. Other steps spell out both
// scripts, because their PostgreSQL side adds helpers or uses different functions.
Migration shared(const std::string &sql) { return {sql, pg::schema(sql)}; }

}  // namespace

// Each step assumes the earlier ones have run. The payment, webhook and chat tables reference
// organizations, users and files from the first step. The plain-text step alters issues, and the
// realtime step rewrites rtdb_nodes and activity. Because of these dependencies, moving an entry
// ahead of one it depends on would make its SQL refer to tables that do not exist yet.
const std::vector<Migration> &schemaMigrations() {
    // A function-local static, so the vector is built on the first call and every later call
    // returns the same object. For PostgreSQL, the first step appends kPgHelpers after the
    // converted core tables. The second step uses kPgDefaultCategories instead of converting
    // kDefaultCategories, since randomblob and hex are SQLite functions. Both forms give 32 hex
    // digits per id: 16 random bytes from randomblob become 32 characters, and md5 also returns
    // 32. In the second step the table SQL comes first in both concatenations, so
    // payment_categories exists before the inserts run. The plain-text step's PostgreSQL side sets
    // NEW.description_text in a BEFORE trigger, so it needs no second UPDATE. The last step has an
    // empty PostgreSQL script.
    static const std::vector<Migration> steps = {
        {kCoreTables, pg::schema(kCoreTables) + kPgHelpers},
        {std::string(kPaymentTables) + kDefaultCategories, pg::schema(kPaymentTables) + kPgDefaultCategories},
        shared(kWebhookTables),
        shared(kChatTables),
        // An issue's description as plain text, for search: the text of a rich-text document (a JSON
        // array of operations, each with "insert"), or the description itself when it is not one.
        // Triggers keep it in step with every write.
        {plainDescriptionStep(), kPgPlainDescription},
        // A PostgreSQL store is only ever filled by this version or a later one (or copied from an SQLite
        // file already brought up to date), so there is nothing stored there by earlier versions.
        {kRealtimeFixes, ""},
    };
    // The returned reference refers to the static, so it stays valid for the rest of the program.
    // Callers read the steps in place and do not need to copy them.
    return steps;
}

}  // namespace vs::store
