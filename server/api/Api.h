#pragma once

#include "api/Context.h"
#include "http/Http.h"

namespace vs::api {

void registerAuthRoutes(http::Router &router, Context &ctx);
void registerOrganizationRoutes(http::Router &router, Context &ctx);
void registerRoleRoutes(http::Router &router, Context &ctx);
void registerProjectRoutes(http::Router &router, Context &ctx);
void registerIssueRoutes(http::Router &router, Context &ctx);
void registerKanbanRoutes(http::Router &router, Context &ctx);
void registerNotificationRoutes(http::Router &router, Context &ctx);
void registerAnalyticsRoutes(http::Router &router, Context &ctx);
void registerFileRoutes(http::Router &router, Context &ctx);
void registerRealtimeRoutes(http::Router &router, Context &ctx);
void registerAttendanceRoutes(http::Router &router, Context &ctx);
void registerPaymentRoutes(http::Router &router, Context &ctx);
void registerWebhookRoutes(http::Router &router, Context &ctx);

// Operations shared by the endpoints and the demo seed. They run inside the caller's transaction.
std::string createOrganization(Context &ctx, const User &owner, const std::string &name);
std::string createProject(Context &ctx, Tx &tx, const User &actor, const std::string &organizationId,
                          const std::string &name, const std::string &description);
std::string createUser(Context &ctx, const std::string &email, const std::string &name);

// An uploaded file, written (under a generated name, never the client's) and synced to the uploads
// folder before the transaction that records it, so the database is not held while the bytes go to
// disk. record() hands the file to that transaction: it stays when the transaction commits and is
// removed when it does not; a staged file never recorded is removed with this object.
class StagedUpload {
public:
    StagedUpload(Context &ctx, const http::UploadedFile &file, std::string contentType);
    ~StagedUpload();
    StagedUpload(const StagedUpload &) = delete;
    StagedUpload &operator=(const StagedUpload &) = delete;
    std::string record(Tx &tx);  // the new file id

private:
    Context &ctx_;
    const http::UploadedFile &file_;
    std::string contentType_;
    std::string storedName_;
    std::string path_;
    bool handedOver_ = false;
};
// Removes files in the uploads folder that no file record names (left by a crash between writing a
// file and its transaction's end); returns how many.
std::size_t removeUnreferencedUploads(Context &ctx);
// Deletes file records now and their bytes once the transaction commits.
void deleteFiles(Context &ctx, Tx &tx, const std::vector<std::string> &fileIds);
const http::UploadedFile *findUpload(const http::Request &req, const char *field);
std::string guessContentType(const std::string &filename, const std::string &declared);
bool looksLikeImage(const std::string &bytes);

// Payments keep amounts as whole minor units (cents). formatMinorUnits gives "12.50"; parseAmount takes
// a JSON number or decimal text with at most two decimals and answers 400 unless 0 < amount <= 1e9.
std::string formatMinorUnits(std::int64_t minor);
std::int64_t parseAmount(const nlohmann::json &value);
// The payment categories every organization starts with (inside the caller's transaction).
void seedPaymentCategories(Context &ctx, const std::string &organizationId);
struct NewPayment {
    std::string organizationId;
    std::string title;
    std::string description;
    std::int64_t amountMinor = 0;
    std::string currency = "USD";
    std::optional<std::string> categoryId;
    std::string status = "pending";
    std::string paymentDate;
    std::string createdBy;
    std::optional<std::string> approvedBy;
    std::string createdAt;  // empty: now
};
std::string insertPayment(Context &ctx, const NewPayment &payment);

}  // namespace vs::api
