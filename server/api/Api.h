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

// Operations shared by the endpoints and the demo seed. They run inside the caller's transaction.
std::string createOrganization(Context &ctx, const User &owner, const std::string &name);
std::string createProject(Context &ctx, Tx &tx, const User &actor, const std::string &organizationId,
                          const std::string &name, const std::string &description);
std::string createUser(Context &ctx, const std::string &email, const std::string &name);

// Uploads: stored under generated names in the uploads folder, never under the client's name.
std::string storeUpload(Context &ctx, Tx &tx, const http::UploadedFile &file, const std::string &contentType);
// Deletes file records now and their bytes once the transaction commits.
void deleteFiles(Context &ctx, Tx &tx, const std::vector<std::string> &fileIds);
const http::UploadedFile *findUpload(const http::Request &req, const char *field);
std::string guessContentType(const std::string &filename, const std::string &declared);
bool looksLikeImage(const std::string &bytes);

}  // namespace vs::api
