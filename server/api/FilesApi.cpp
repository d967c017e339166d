/*
 * Keeps uploaded files on disk under random names, records them in the files table and serves them
 * back. A route finds the part with findUpload and picks its type with guessContentType. It then
 * builds a StagedUpload, whose constructor writes and syncs the file; record inserts the row in
 * the caller's transaction and passes cleanup of the file to the transaction's rollback hook.
 * Until record succeeds, the destructor removes the file. deleteFiles removes rows and unlinks
 * their files only after commit, and removeUnreferencedUploads sweeps old files that no row names.
 */
#include "api/Api.h"
#include "util/Util.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace vs::api {

namespace {

std::string extensionOf(const std::string &filename) {
    // Takes the text after the last dot, lowercased: "a.tar.gz" gives "gz", while "notes." and
    // "README" give nothing.
    auto dot = filename.rfind('.');
    if (dot == std::string::npos || dot + 1 >= filename.size()) return {};
    return toLower(filename.substr(dot + 1));
}

bool writeFileDurably(const std::string &path, const std::string &bytes) {
    // O_EXCL makes the open fail rather than overwrite when the name already exists; mode 0600
    // keeps the file private to the server's user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        // Short writes are resumed; an error or a zero-byte write stops the loop and removes the
        // partial file instead of spinning forever.
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        off += static_cast<std::size_t>(n);
    }
    // fsync puts the bytes on disk before the caller commits a row naming them. A failed sync or
    // close also removes the file.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::string asciiFilename(const std::string &name) {
    std::string out;
    for (char c : name) {
        // Every character outside this set becomes '_', so quotes and non-ASCII bytes cannot break
        // the quoted filename in Content-Disposition; each byte of a UTF-8 character becomes its
        // own underscore.
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ' ';
        out += safe ? c : '_';
    }
    return out.empty() ? std::string("file") : out;
}

}  // namespace

const http::UploadedFile *findUpload(const http::Request &req, const char *field) {
    // Returns the first part whose field name matches; the pointer points into req.files and lives
    // as long as the request does.
    for (const auto &f : req.files)
        if (f.field == field) return &f;
    return nullptr;
}

std::string guessContentType(const std::string &filename, const std::string &declared) {
    static const std::pair<const char *, const char *> types[] = {
        {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},      {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},        {"pdf", "application/pdf"},  {"txt", "text/plain"},
        {"md", "text/markdown"},     {"csv", "text/csv"},         {"json", "application/json"},
        {"zip", "application/zip"},  {"gz", "application/gzip"},  {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},  {"webm", "video/webm"},      {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    // A known extension decides the type, whatever the client declared.
    std::string ext = extensionOf(filename);
    for (const auto &[e, t] : types)
        if (ext == e) return t;
    // The client declares every part as application/octet-stream; a more specific, well-formed
    // declaration is kept.
    std::string d = toLower(trim(declared));
    // For example, " Text/X-Log " becomes "text/x-log", while "text/plain; charset=utf-8" fails on
    // ';' and the space and falls back to octet-stream.
    bool wellFormed = !d.empty() && d.size() < 100 && d.find('/') != std::string::npos;
    for (char c : d)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '+' || c == '-'))
            wellFormed = false;
    return wellFormed ? d : std::string("application/octet-stream");
}

bool looksLikeImage(const std::string &b) {
    auto starts = [&](const char *sig, std::size_t n, std::size_t at = 0) {
        // The size check comes first, so a short buffer is never compared past its end; WebP needs
        // "RIFF" at offset 0 and "WEBP" at offset 8.
        return b.size() >= at + n && b.compare(at, n, sig, n) == 0;
    };
    return starts("\x89PNG\r\n\x1a\n", 8) || starts("\xFF\xD8\xFF", 3) || starts("GIF87a", 6) || starts("GIF89a", 6) ||
           (starts("RIFF", 4) && starts("WEBP", 4, 8));
}

StagedUpload::StagedUpload(Context &ctx, const http::UploadedFile &file, std::string contentType)
    : ctx_(ctx), file_(file), contentType_(std::move(contentType)), storedName_(newUuid()),
      path_(ctx.config.uploadsDir + "/" + storedName_) {
    // Throwing here means a StagedUpload exists only while its file is on disk.
    if (!writeFileDurably(path_, file.content)) throw std::runtime_error("cannot write upload to " + path_);
}

StagedUpload::~StagedUpload() {
    if (!handedOver_) ::unlink(path_.c_str());
}

std::string StagedUpload::record(Tx &tx) {
    std::string id = newUuid();
    std::string name = trim(file_.filename);
    if (name.empty()) name = "file";
    if (name.size() > 255) name = utf8Prefix(name, 255);
    // If this insert throws, handedOver_ stays false and the destructor removes the file.
    ctx_.db.exec("INSERT INTO files (id, stored_name, filename, content_type, size, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 id, storedName_, name, contentType_, static_cast<std::int64_t>(file_.content.size()), nowIso());
    handedOver_ = true;
    // From here on, the destructor leaves the file alone; if the transaction rolls back, this hook
    // unlinks it, since no row will name it.
    tx.onRollback([path = path_] { ::unlink(path.c_str()); });
    return id;
}

std::size_t removeUnreferencedUploads(Context &ctx) {
    // Servers that share the database share this folder too. An upload is written before the record
    // that names it commits, so a young file may be another server's upload in progress: only files
    // older than any upload takes to commit are left-overs (of a crash) that no record will name.
    constexpr auto kLeftOverAge = std::chrono::minutes(15);
    std::set<std::string> known;
    for (const auto &r : ctx.db.query("SELECT stored_name FROM files")) known.insert(r.str(0));
    std::size_t removed = 0;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // The error_code overloads keep a missing folder or an unreadable entry from throwing; such
    // entries are skipped.
    for (const auto &entry : std::filesystem::directory_iterator(ctx.config.uploadsDir, ec)) {
        if (!entry.is_regular_file(ec) || known.count(entry.path().filename().string())) continue;
        auto written = entry.last_write_time(ec);
        // A file whose write time cannot be read is kept.
        if (ec || now - written < kLeftOverAge) continue;
        if (std::filesystem::remove(entry.path(), ec)) ++removed;
    }
    return removed;
}

void deleteFiles(Context &ctx, Tx &tx, const std::vector<std::string> &fileIds) {
    std::vector<std::string> paths;
    for (const auto &id : fileIds) {
        auto row = ctx.db.queryOne("SELECT stored_name FROM files WHERE id = ?", id);
        if (!row) continue;
        ctx.db.exec("DELETE FROM files WHERE id = ?", id);
        paths.push_back(ctx.config.uploadsDir + "/" + row->str(0));
    }
    // Unlinking waits for commit, so a rollback leaves each row and its file together; ids with no
    // row are skipped.
    if (!paths.empty())
        tx.onCommit([paths] {
            for (const auto &p : paths) ::unlink(p.c_str());
        });
}

void registerFileRoutes(http::Router &router, Context &ctx) {
    // File addresses are capabilities: the identifier is random, and the client opens these URLs in a
    // browser or image loader that carries no session token.
    auto serve = [&ctx](http::Request &req, http::Response &res) {
        auto row = ctx.db.queryOne("SELECT stored_name, filename, content_type FROM files WHERE id = ?", req.param(0));
        if (!row) throw ApiError(404, "File not found");
        // Sent from disk piece by piece (and a single byte range of it when asked), never read whole.
        auto file = http::FileBody::open(ctx.config.uploadsDir + "/" + row->str(0));
        // A row whose file is gone from disk gives the same 404 as an unknown id.
        if (!file) throw ApiError(404, "File not found");
        std::string type = row->str(2);
        // Only these types are shown inline; every other type, including SVG and text, is sent as
        // an attachment, and nosniff stops the browser from guessing a different type.
        bool inlineSafe = type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp" ||
                          type == "application/pdf";
        res.status = 200;
        res.file = std::move(file);
        res.contentType = type;
        res.headers.emplace_back("X-Content-Type-Options", "nosniff");
        res.headers.emplace_back("Content-Disposition", std::string(inlineSafe ? "inline" : "attachment") +
                                                            "; filename=\"" + asciiFilename(row->str(1)) + "\"");
    };
    router.add("GET", "/files/{}/", http::BodyCap::None, serve);
}

}  // namespace vs::api
