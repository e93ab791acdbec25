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

std::string catalogFailureText(const catalog::CatalogException& e, const std::string& location) {
    const catalog::ReturnCode code = e.getCode();
    std::string text = std::string("catalog error ") + catalog::returnCodeName(code) + " at '" +
                       e.getPath().toUtf8() + "': " + catalog::returnCodeDescription(code).toUtf8();
    {
        // CatalogException's text is "NAME: PATH (DETAIL)"; the store's
        // DETAIL, where it gave one, says why.
        const std::string what = e.what();
        const std::string head = std::string(catalog::returnCodeName(code)) + ": " + e.getPath().toUtf8() + " (";
        if (what.size() > head.size() && what.compare(0, head.size(), head) == 0 && what.back() == ')')
            text += " (" + what.substr(head.size(), what.size() - head.size() - 1) + ")";
    }
    if (code == catalog::kErrorCatalogNotFound)
        text += " (create it with 'favorites --catalog " + storeDisplayName(location) + " catalog init' or 'catalog demo')";
    return text;
}

}  // namespace kiv::host
