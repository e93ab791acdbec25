#include "storeopen.h"

#include <regex>

#include "qz/webcatalog/postgrescatalog.h"
#include "qz/webcatalog/sqlitecatalog.h"

namespace kiv::host {

bool isPostgresStore(const std::string& spec) noexcept { return catalog::PostgresCatalog::isConnectionString(spec); }

std::unique_ptr<catalog::ManagedCatalog> openStore(const std::string& spec, bool create, int maxConnections) {
    if (isPostgresStore(spec)) {
        catalog::PostgresCatalog::Options o;
        o.create = create;
        o.maxConnections = maxConnections;
        return std::make_unique<catalog::PostgresCatalog>(spec, o);
    }
    catalog::SqliteCatalog::Options o;
    o.create = create;
    return std::make_unique<catalog::SqliteCatalog>(spec, o);
}

std::string storeDisplayName(const std::string& spec) {
    if (!isPostgresStore(spec)) return spec;
    // scheme://user:password@host... and ...?password=...&...
    static const std::regex userinfoPassword(R"(^(postgres(?:ql)?://[^/@:]*):[^/@]*@)");
    static const std::regex passwordParameter(R"(([?&])password=[^&]*)");
    std::string out = std::regex_replace(spec, userinfoPassword, "$1:***@");
    return std::regex_replace(out, passwordParameter, "$1password=***");
}

}  // namespace kiv::host
