#include "storeopen.h"

#include <regex>

#include "qz/webcatalog/postgrescatalog.h"
#include "qz/webcatalog/sqlitecatalog.h"

namespace kiv::host {

bool isPostgresStore(const std::string& location) noexcept { return catalog::PostgresCatalog::isConnectionString(location); }

std::unique_ptr<catalog::ManagedCatalog> openStore(const std::string& location, bool create, int maxConnections) {
    if (isPostgresStore(location)) {
        catalog::PostgresCatalog::Options o;
        o.create = create;
        o.maxConnections = maxConnections;
        return std::make_unique<catalog::PostgresCatalog>(location, o);
    }
    catalog::SqliteCatalog::Options o;
    o.create = create;
    return std::make_unique<catalog::SqliteCatalog>(location, o);
}

std::string storeDisplayName(const std::string& location) {
    if (!isPostgresStore(location)) return location;
    // scheme://user:password@host... and ...?password=...&...
    static const std::regex userinfoPassword(R"(^(postgres(?:ql)?://[^/@:]*):[^/@]*@)");
    static const std::regex passwordParameter(R"(([?&])password=[^&]*)");
    std::string out = std::regex_replace(location, userinfoPassword, "$1:***@");
    return std::regex_replace(out, passwordParameter, "$1password=***");
}

}  // namespace kiv::host
