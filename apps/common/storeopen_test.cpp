#include "storeopen.h"

#include <gtest/gtest.h>

namespace kiv::host {
namespace {

TEST(StoreOpen, ConnectionUrisNamePostgresStoresAndEverythingElseAFile) {
    EXPECT_TRUE(isPostgresStore("postgresql://localhost/db"));
    EXPECT_TRUE(isPostgresStore("postgres://u@h/db"));
    EXPECT_FALSE(isPostgresStore("catalog.db"));
    EXPECT_FALSE(isPostgresStore("./postgresql://x"));
    EXPECT_FALSE(isPostgresStore("host=/tmp dbname=x"));  // a file of that odd name
}

TEST(StoreOpen, TheDisplayNameHidesPasswords) {
    EXPECT_EQ(storeDisplayName("postgresql://alice:s3cret@db.example/cat"), "postgresql://alice:***@db.example/cat");
    EXPECT_EQ(storeDisplayName("postgresql://db/cat?user=a&password=x&sslmode=require"),
              "postgresql://db/cat?user=a&password=***&sslmode=require");
    EXPECT_EQ(storeDisplayName("postgresql://alice@db/cat"), "postgresql://alice@db/cat");
    EXPECT_EQ(storeDisplayName("my:file@name.db"), "my:file@name.db");
}

}  // namespace
}  // namespace kiv::host
