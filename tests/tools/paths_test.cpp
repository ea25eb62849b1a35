// SPDX-License-Identifier: MIT
// Request paths and include paths never leave the template root.
#include <gtest/gtest.h>
#include <unistd.h>

#include "paths.h"
#include "hosttest.h"
#include "zqtest.h"

using zqhost::PathCheck;

namespace {

// A site whose template root www/ holds pages, a directory, links that stay
// inside and links that lead out to the site's configuration.
class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        root = new zqtest::ScratchRoot();
        zqtest::writeFile("www/status.html", "s");
        zqtest::writeFile("www/inc/header.html", "h");
        zqtest::writeFile("www/..hidden", "dotted name");
        zqtest::writeFile("etc/config.db", "secret");
        zqtest::writeFile("www2/page.html", "beside the root");
        ASSERT_EQ(symlink("status.html", "www/alias.html"), 0);
        ASSERT_EQ(symlink("../etc/config.db", "www/config.html"), 0);
        ASSERT_EQ(symlink("../etc", "www/etcdir"), 0);
        ASSERT_EQ(symlink("/etc/passwd", "www/passwd.html"), 0);
        ASSERT_EQ(symlink("../www2", "www/sibling"), 0);
        ASSERT_EQ(symlink("missing.html", "www/dangling.html"), 0);
    }
    void TearDown() override { delete root; }
    zqtest::ScratchRoot *root = nullptr;
};

TEST_F(Paths, RequestPathsResolveInsideTheRootOnly) {
    struct Case {
        const char *path;
        PathCheck result;
    } cases[] = {
        {"/status.html", PathCheck::Ok},
        {"/inc/header.html", PathCheck::Ok},
        {"/alias.html", PathCheck::Ok},          // a link that stays inside
        {"/..hidden", PathCheck::Ok},            // ".." inside a name is no segment
        {"/missing.html", PathCheck::NotFound},
        {"/dangling.html", PathCheck::NotFound},
        {"/inc", PathCheck::NotFound},           // a directory is no template
        {"", PathCheck::NotFound},
        {"/", PathCheck::NotFound},
        {"/../etc/config.db", PathCheck::Refused},
        {"/inc/../status.html", PathCheck::Refused}, // ".." even where it would stay inside
        {"/./status.html", PathCheck::Refused},
        {"/inc/..", PathCheck::Refused},
        {"//etc/passwd", PathCheck::Refused},    // absolute after the leading slash
        {"/inc//header.html", PathCheck::Refused},
        {"status.html", PathCheck::Refused},     // not below the root's slash
        {"/a\\..\\b", PathCheck::Refused},
        {"/status.html\n", PathCheck::Refused},
        {"/config.html", PathCheck::Refused},    // links leading out
        {"/etcdir/config.db", PathCheck::Refused},
        {"/passwd.html", PathCheck::Refused},
        {"/sibling/page.html", PathCheck::Refused}, // "www2" shares the prefix "www"
    };
    for (const Case &c : cases) {
        zqhost::Text file, why;
        EXPECT_EQ(zqhost::resolveRequestPath("www", c.path, file, why), c.result) << c.path << ": " << why;
        if (c.result == PathCheck::Ok) {
            EXPECT_EQ(std::string(file.c_str()).compare(0, root->path().size() + 5, root->path() + "/www/"), 0) << file;
            EXPECT_EQ(file.find("/.."), file.find("/..hidden")) << "resolved path " << file;
        } else {
            EXPECT_FALSE(why.empty()) << c.path;
        }
    }
}

TEST_F(Paths, TemplatePathsFromTheLibraryAreCheckedTheSameWay) {
    zqhost::Text why;
    EXPECT_EQ(zqhost::checkTemplatePath("www", "www/inc/header.html", why), PathCheck::Ok) << why;
    EXPECT_EQ(zqhost::checkTemplatePath("www", root->path() + "/www/status.html", why), PathCheck::Ok) << why;
    // The library passes include paths as the template wrote them, ".." included.
    EXPECT_EQ(zqhost::checkTemplatePath("www", "www/inc/../status.html", why), PathCheck::Ok) << why;
    EXPECT_EQ(zqhost::checkTemplatePath("www", "www/../etc/config.db", why), PathCheck::Refused);
    EXPECT_EQ(zqhost::checkTemplatePath("www", "etc/config.db", why), PathCheck::Refused);
    EXPECT_EQ(zqhost::checkTemplatePath("www", "/etc/passwd", why), PathCheck::Refused);
    EXPECT_EQ(zqhost::checkTemplatePath("www", "www/config.html", why), PathCheck::Refused);
    EXPECT_EQ(zqhost::checkTemplatePath("www", "www/none.html", why), PathCheck::NotFound);
    EXPECT_EQ(zqhost::checkTemplatePath("www", "", why), PathCheck::NotFound);
    EXPECT_EQ(zqhost::checkTemplatePath("nowhere", "www/status.html", why), PathCheck::NotFound);
}

} // namespace
